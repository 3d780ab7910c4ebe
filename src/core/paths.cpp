#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <spdlog/spdlog.h>

#include "core/text.h"

namespace vellmar::paths {

std::optional<std::filesystem::path> test_home_override() {
  const char* raw = std::getenv("ZQ_VARNEL_TEST_HOME");
  if (!raw) return std::nullopt;
  std::string text = text::to_valid_utf8(raw);
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::filesystem::path(std::string(trimmed));
}

std::filesystem::path get_home_dir() {
  if (auto o = test_home_override()) return *o;
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  spdlog::warn("无法获取用户主目录，回退到当前目录");
  return ".";
}

std::filesystem::path app_data_dir() { return get_home_dir() / ".vellmar"; }

// The "app_paths.json" override is read by the data-directory store; until it is set this is the default.
std::filesystem::path get_app_config_dir() { return app_data_dir(); }

std::filesystem::path expand_tilde_path(std::string_view text) {
  if (text == "~") return get_home_dir();
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\'))
    return get_home_dir() / std::string(text.substr(2));
  return std::filesystem::path(std::string(text));
}

std::filesystem::path get_env_backup_dir() { return app_data_dir() / "backups"; }

}  // namespace vellmar::paths
