#include "settings/tool_dirs.h"

#include <string>

#include "core/paths.h"
#include "core/text.h"
#include "settings/settings_store.h"

namespace vellmar::settings::tool_dirs {

namespace sfs = std::filesystem;

std::optional<sfs::path> get_config_dir_override(model::AppType app) {
  if (!settings::has_config_dir_setting(app)) return std::nullopt;
  std::optional<std::string> raw = settings::config_dir_override(app);
  if (!raw) return std::nullopt;
  std::string_view trimmed = text::trim(*raw);
  if (trimmed.empty()) return std::nullopt;
  return paths::expand_tilde_path(trimmed);
}

sfs::path config_dir(model::AppType app) {
  if (auto o = get_config_dir_override(app)) return *o;
  std::string_view folder = model::app_info(app).config_dir;
  if (folder.empty()) return paths::get_home_dir();
  return paths::get_home_dir() / folder;
}

}  // namespace vellmar::settings::tool_dirs
