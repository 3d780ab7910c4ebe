#include "tools/hermes_paths.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "app/app_type.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/tool_dirs.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

// An environment variable as text (invalid sequences replaced), trimmed; none when unset or blank.
std::optional<sfs::path> env_dir(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string value = text::to_valid_utf8(raw);
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return sfs::path(std::string(trimmed));
}

}  // namespace

sfs::path get_hermes_config_dir() {
  if (auto dir = tool_dirs::get_config_dir_override(app::AppType::Hermes)) return *dir;
  // A test home keeps a real Hermes installation out of reach, whatever the environment says.
  if (paths::test_home_override()) return paths::get_home_dir() / ".hermes";
  if (auto dir = env_dir("HERMES_HOME")) return *dir;
  if (auto base = env_dir("LOCALAPPDATA")) return *base / "hermes";
  return paths::get_home_dir() / "AppData" / "Local" / "hermes";
}

}  // namespace vellmar::tools
