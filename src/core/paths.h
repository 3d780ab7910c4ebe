// Home and data directories. Every path the program builds starts from one of these roots.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellmar::paths {

// ZQ_VARNEL_TEST_HOME, trimmed; none when unset or blank.
std::optional<std::filesystem::path> test_home_override();
// The test override, else the user's home (environment, then the password database), else ".".
std::filesystem::path get_home_dir();
// Always home + ".vellmar" (never follows the data-dir override).
std::filesystem::path app_data_dir();
// The data directory: the override stored in "app_paths.json" when set, else home + ".vellmar".
std::filesystem::path get_app_config_dir();
// "~", "~/x" and "~\x" expand against the home directory; anything else is returned unchanged.
std::filesystem::path expand_tilde_path(std::string_view text);
// home + ".vellmar" + "backups".
std::filesystem::path get_env_backup_dir();

}  // namespace vellmar::paths
