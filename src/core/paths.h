// Home and data directories. Every path the program builds starts from one of these roots.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellmar::paths {

// ZQ_VARNEL_TEST_HOME, trimmed; none when unset or blank.
std::optional<std::filesystem::path> test_home_override();
// The test override, else the user's home (environment, then the password database), else "." with a
// warning.
std::filesystem::path get_home_dir();
// Always home + ".vellmar" (never follows the data-dir override).
std::filesystem::path app_data_dir();
// The data directory: the override stored in "app_paths.json" when set (and existing), else
// home + ".vellmar". Never fails and never creates the directory.
std::filesystem::path get_app_config_dir();
// "~", "~/x" and "~\x" expand against the home directory; anything else is returned unchanged.
std::filesystem::path expand_tilde_path(std::string_view text);
// home + ".vellmar" + "backups".
std::filesystem::path get_env_backup_dir();

// ---- the data-directory override ----
// It lives in its own small key-value file, "app_paths.json" beside settings.json in home + ".vellmar",
// under the key "app_config_dir_override": the text the user gave, trimmed, with a leading "~" kept.

inline constexpr std::string_view app_paths_store_name = "app_paths.json";
inline constexpr std::string_view app_config_dir_override_key = "app_config_dir_override";

std::filesystem::path app_paths_store_file();
// Reads the store, resolves the override ("~" expansion; the path must exist) and refreshes the in-memory
// copy that `get_app_config_dir` uses. Never fails: problems are logged and give none.
std::optional<std::filesystem::path> get_app_config_dir_from_store();
// Stores the trimmed text, or removes the key when `path` is absent or blank, keeping the store's other
// keys, then refreshes the in-memory copy. The text is not checked for existence. Throws
// AppError::Message "创建 Store 失败: ..." when the store cannot be read, "保存 Store 失败: ..." when it
// cannot be written (the file is unchanged then).
void set_app_config_dir_to_store(std::optional<std::string_view> path);
// The in-memory copy, loading it from the store on first use (and again when the home directory changed).
std::optional<std::filesystem::path> cached_app_config_dir_override();

}  // namespace vellmar::paths
