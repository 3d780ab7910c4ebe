#include "tools/hermes/hermes_dirs.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "core/paths.h"
#include "core/text.h"
#include "settings/tool_dirs.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

sfs::path get_hermes_config_dir() {
  if (auto o = settings::tool_dirs::get_config_dir_override(model::AppType::Hermes)) return *o;
  if (paths::test_home_override()) return paths::get_home_dir() / ".hermes";
  auto lossy_env_dir = [](const char* name) -> std::optional<sfs::path> {
    const char* raw = std::getenv(name);
    if (!raw) return std::nullopt;
    std::string value = text::to_valid_utf8(raw);
    std::string_view trimmed = text::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return sfs::path(std::string(trimmed));
  };
  if (auto dir = lossy_env_dir("HERMES_HOME")) return *dir;
  if (auto base = lossy_env_dir("LOCALAPPDATA")) return *base / "hermes";
  return paths::get_home_dir() / "AppData" / "Local" / "hermes";
}

}  // namespace vellmar::tools
