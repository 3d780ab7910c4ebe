// The fixed table of places on disk where the program keeps backup copies: database snapshots, skill
// backups, Codex history migrations, first-write copies of tool files, proxy live backups, environment
// backups and leftovers of older versions. The storage views list, measure and clear only these rows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::core {

// Which directory entries belong to a location that shares its directory with others.
enum class LocationFilter {
  None,                // every entry
  DbFiles,             // name ends with ".db"
  EnvBackups,          // "env-backup-" ... ".json"
  LegacyConfigBackups, // "backup_" ... ".json"
  MigratedConfig,      // exactly "config.json.migrated"
  LegacyDbUpgrade,     // "zq-varnel.db." followed by text holding "-backup-"
};

struct BackupLocationSpec {
  std::string id;
  std::filesystem::path path;
  LocationFilter filter = LocationFilter::None;
  bool deletable = true;

  bool has_filter() const { return filter != LocationFilter::None; }
  // Whether a file name belongs to this location (always true without a filter). Bytes compare exactly.
  bool accepts(std::string_view file_name) const;
};

// The 14 rows in their fixed order, with paths resolved now. Touches no file.
std::vector<BackupLocationSpec> list_app_storage_locations();

}  // namespace vellmar::core
