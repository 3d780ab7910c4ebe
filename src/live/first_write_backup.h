// First-write backups: the first time the live-state journal writes a tool's live file, the file as it was
// is kept under "backups/live-first-write" of the data directory, once and never again.
//
// Per live file: "{digest}-{name}" with its bytes (only when it existed) and "{digest}-{name}.source" with
// its path (always; written last, so a failed backup is retried). The digest is the first 12 hex digits of
// the SHA-256 of the path's text; the name is the path's last component, or "file".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellmar::live {

std::filesystem::path live_first_write_backup_dir(const std::filesystem::path& app_data_dir);
// "{digest}-{name}" for a live path.
std::string first_write_backup_name(const std::filesystem::path& live_path);
// `bytes` is nothing when the live file does not exist. Throws AppError; the caller must not write the
// live file then.
void backup_live_first_write(const std::filesystem::path& app_data_dir, const std::filesystem::path& live_path,
                             std::optional<std::string_view> bytes);

}  // namespace vellmar::live
