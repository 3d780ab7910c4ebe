// Where the managed tools keep their configuration, as far as the settings decide it: the per-application
// configuration-directory override and the tool table's default folder under the home directory. A tool's
// own rules (environment variables, several candidate files) live in its folder under tools/.
#pragma once

#include <filesystem>
#include <optional>

#include "model/app_type.h"

namespace vellmar::settings::tool_dirs {

// The application's configuration-directory override from the settings store; only the applications with
// such a settings field have one. Trimmed; blank is none; "~", "~/..." and "~\..." are expanded to the
// home directory.
std::optional<std::filesystem::path> get_config_dir_override(model::AppType app);

// The override, else home + the table row's configuration folder (AppInfo::config_dir). For an
// application whose row has no folder, the override or the home directory itself. None of them needs to
// exist.
std::filesystem::path config_dir(model::AppType app);

}  // namespace vellmar::settings::tool_dirs
