#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <shared_mutex>
#include <string>

#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/json.h"
#include "core/json_file.h"
#include "core/text.h"

namespace vellmar::paths {

namespace sfs = std::filesystem;

std::optional<sfs::path> test_home_override() {
  const char* raw = std::getenv("ZQ_VARNEL_TEST_HOME");
  if (!raw) return std::nullopt;
  std::string text = text::to_valid_utf8(raw);
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return sfs::path(std::string(trimmed));
}

sfs::path get_home_dir() {
  if (auto o = test_home_override()) return *o;
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  spdlog::warn("无法获取用户主目录，回退到当前目录");
  return ".";
}

sfs::path app_data_dir() { return get_home_dir() / ".vellmar"; }

sfs::path get_app_config_dir() {
  if (auto o = cached_app_config_dir_override()) return *o;
  return app_data_dir();
}

sfs::path expand_tilde_path(std::string_view text) {
  if (text == "~") return get_home_dir();
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\'))
    return get_home_dir() / std::string(text.substr(2));
  return sfs::path(std::string(text));
}

sfs::path get_env_backup_dir() { return app_data_dir() / "backups"; }

// ---- the data-directory override ----

namespace {

struct OverrideCache {
  std::shared_mutex mutex;
  bool loaded = false;
  sfs::path store_file;  // the store the value came from; a new home directory means a new store
  std::optional<sfs::path> value;
};

OverrideCache& override_cache() {
  static OverrideCache cache;
  return cache;
}

void store_in_cache(const sfs::path& store_file, std::optional<sfs::path> value) {
  OverrideCache& c = override_cache();
  std::unique_lock lock(c.mutex);
  c.loaded = true;
  c.store_file = store_file;
  c.value = std::move(value);
}

// The store's JSON object: empty when the file does not exist; an error text when it cannot be read or is
// not a JSON object.
struct StoreRead {
  json::object object;
  std::optional<std::string> error;
};

StoreRead read_store(const sfs::path& file) {
  StoreRead out;
  json_file::detail::ReadBytes read = json_file::detail::read_bytes(file);
  if (read.missing) return out;
  if (!read.bytes) {
    out.error = path_display(file) + ": " + read.reason;
    return out;
  }
  const std::string& text = *read.bytes;
  json::ParseError perr;
  auto v = json::try_parse(text, &perr);
  if (!v) {
    out.error = AppError::json(file, SourceError::from_text(perr.display())).display();
  } else if (!v->is_object()) {
    out.error = AppError::json(file, SourceError::from_text("invalid type: " + json::describe(*v) +
                                                            ", expected a map"))
                    .display();
  } else {
    out.object = std::move(v->as_object());
  }
  return out;
}

}  // namespace

sfs::path app_paths_store_file() { return app_data_dir() / std::string(app_paths_store_name); }

std::optional<sfs::path> get_app_config_dir_from_store() {
  sfs::path file = app_paths_store_file();
  std::optional<sfs::path> result;
  StoreRead store = read_store(file);
  if (store.error) {
    spdlog::warn("无法创建 Store: {}", *store.error);
  } else if (const json::value* v = store.object.if_contains(app_config_dir_override_key)) {
    if (!v->is_string()) {
      spdlog::warn("Store 中的 {} 类型不正确，应为字符串", app_config_dir_override_key);
    } else {
      std::string_view trimmed = text::trim(std::string_view(v->get_string()));
      if (!trimmed.empty()) {
        sfs::path resolved = expand_tilde_path(trimmed);
        std::error_code ec;
        sfs::file_status st = sfs::status(resolved, ec);
        if (ec || !sfs::exists(st)) {
          spdlog::warn("Store 中配置的 app_config_dir 不存在: {}\n将使用默认路径。", path_display(resolved));
        } else {
          spdlog::info("使用 Store 中的 app_config_dir: {}", path_display(resolved));
          result = resolved;
        }
      }
    }
  }
  store_in_cache(file, result);
  return result;
}

void set_app_config_dir_to_store(std::optional<std::string_view> path) {
  sfs::path file = app_paths_store_file();
  StoreRead store = read_store(file);
  if (store.error) throw AppError::message("创建 Store 失败: " + *store.error);
  std::string_view trimmed = path ? text::trim(*path) : std::string_view{};
  if (!trimmed.empty()) {
    store.object[app_config_dir_override_key] = json::value(trimmed);
    spdlog::info("已将 app_config_dir 写入 Store: {}", trimmed);
  } else {
    store.object.erase(app_config_dir_override_key);
    spdlog::info("已从 Store 中删除 app_config_dir 配置");
  }
  try {
    // Owner-only like every file of the data directory (a missing data directory is made 0700).
    fs::atomic_write(file, json::to_pretty(json::value(std::move(store.object))), 0600);
  } catch (const AppError& e) {
    throw AppError::message("保存 Store 失败: " + e.display());
  }
  get_app_config_dir_from_store();
}

std::optional<sfs::path> cached_app_config_dir_override() {
  sfs::path file = app_paths_store_file();
  {
    OverrideCache& c = override_cache();
    std::shared_lock lock(c.mutex);
    if (c.loaded && c.store_file == file) return c.value;
  }
  return get_app_config_dir_from_store();
}

}  // namespace vellmar::paths
