#include "shell/kv_store.h"

#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/json.h"

namespace vellmar::shell {

KvStore::KvStore(std::filesystem::path path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  json::ParseError err;
  auto v = json::try_parse(ss.str(), &err);
  if (v && v->is_object()) {
    data_ = v->get_object();
  } else {
    spdlog::warn("[Store] 无法读取 {}，以空存储启动: {}", path_display(path_), v ? "not an object" : err.display());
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
  fs::atomic_write(path_, text);
}

}  // namespace vellmar::shell
