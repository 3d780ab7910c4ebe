// The storage view over every backup location (core/storage_locations.h): size, item count and newest
// time of each place, and emptying a deletable place as a whole.
//
// Measuring and deleting never follow symbolic links, and a location is only ever named by the id of a
// row of the fixed table, never by a path from the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage_locations.h"

namespace vellmar::database {

struct LocationUsage {
  std::uint64_t size_bytes = 0;
  std::uint64_t item_count = 0;
  std::optional<std::filesystem::file_time_type> last_modified;
};

struct BackupLocationInfo {
  std::string id;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t item_count = 0;
  std::optional<std::string> last_modified;  // RFC 3339, UTC, "+00:00"
  bool deletable = false;
};
std::string to_json(const BackupLocationInfo& info);
std::string to_json(const std::vector<BackupLocationInfo>& infos);

// Regular files (not links, not directories) directly in `dir` that the location's filter accepts.
std::vector<std::filesystem::path> list_location_files(const std::filesystem::path& dir,
                                                       const core::BackupLocationSpec& loc);
// Adds the size and newest time of everything at `path`; links count with their own size.
void accumulate_path_usage(const std::filesystem::path& path, LocationUsage& usage);
LocationUsage location_usage(const core::BackupLocationSpec& loc);

// Every location with content (the database row always), in table order. Never fails.
std::vector<BackupLocationInfo> list_backup_location_summaries();

// Locks some locations need while they are emptied; each returns a handle that holds the lock.
struct LocationLocks {
  std::function<std::shared_ptr<void>()> codex_history;  // the Codex history migration lock
  std::function<std::shared_ptr<void>()> skills_write;   // the skills store's write lock
};

// The row with this exact id; AppError::InvalidInput "未知的备份类别: {}" when none.
core::BackupLocationSpec find_backup_location(std::string_view id);

// Empties a deletable location; answers the bytes measured before deleting.
std::uint64_t delete_backup_location_contents(std::string_view id, const LocationLocks& locks = {});

// Removes `path` and, when it is a real directory, everything below it, without following any link:
// a link is removed itself, never its target.
void remove_tree_nofollow(const std::filesystem::path& path);

}  // namespace vellmar::database
