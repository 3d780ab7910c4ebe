#include "shell/kv_store.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/json.h"

namespace vellmar::shell {

namespace sfs = std::filesystem;

namespace {

constexpr mode_t store_file_mode = 0600;

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_regular_no_follow(const sfs::path& p) {
  std::error_code ec;
  return sfs::is_regular_file(sfs::symlink_status(p, ec));
}

}  // namespace

KvStore::KvStore(std::filesystem::path path) : path_(std::move(path)) { load(path_); }

KvStore::KvStore(std::filesystem::path path, const std::filesystem::path& read_from) : path_(std::move(path)) {
  load(read_from);
}

sfs::path KvStore::named_store_path(const sfs::path& data_dir, std::string_view name) {
  if (!is_plain_file_name(name)) throw AppError::invalid_input("invalid store path");
  return data_dir / std::string(named_store_dir) / std::string(name);
}

KvStore KvStore::open_named(const sfs::path& data_dir, std::string_view name) {
  sfs::path path = named_store_path(data_dir, name);
  if (name == default_store_name) {
    sfs::path legacy = data_dir / std::string(default_store_name);
    std::error_code ec;
    if (!sfs::exists(sfs::symlink_status(path, ec)) && is_regular_no_follow(legacy)) {
      try {
        fs::create_parent_dirs(path.parent_path(), store_file_mode);
        sfs::rename(legacy, path, ec);
        if (!ec) {
          ::chmod(path.c_str(), store_file_mode);
          spdlog::info("[Store] 已将 {} 移到 {}", path_display(legacy), path_display(path));
          return KvStore(std::move(path));
        }
      } catch (const AppError& e) {
        ec = std::make_error_code(std::errc::io_error);
        spdlog::warn("[Store] {}", e.display());
      }
      spdlog::warn("[Store] 无法移动 {}，从原处读取: {}", path_display(legacy), ec.message());
      return KvStore(std::move(path), legacy);
    }
  }
  return KvStore(std::move(path));
}

void KvStore::load(const sfs::path& from) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  json::ParseError err;
  auto v = json::try_parse(ss.str(), &err);
  if (v && v->is_object()) {
    data_ = v->get_object();
  } else {
    spdlog::warn("[Store] 无法读取 {}，以空存储启动: {}", path_display(from), v ? "not an object" : err.display());
  }
}

std::optional<boost::json::value> KvStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (auto* v = data_.if_contains(key)) return *v;
  return std::nullopt;
}

void KvStore::set(std::string_view key, boost::json::value value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
}

bool KvStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  return data_.erase(key) > 0;
}

bool KvStore::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

boost::json::object KvStore::entries() const {
  std::lock_guard lock(mutex_);
  return data_;
}

void KvStore::save() const {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = json::to_pretty(data_, true);
  }
  fs::atomic_write(path_, text, store_file_mode);
}

}  // namespace vellmar::shell
