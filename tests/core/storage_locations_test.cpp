// The fixed table of backup locations: rows, order, paths and the file-name filters.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/storage_locations.h"
#include "support/temp_home.h"

namespace vellmar::core {
namespace {

TEST(StorageLocations, FourteenRowsInOrderWithPaths) {
  vellmar::testing::TempHome home;
  const auto rows = list_app_storage_locations();
  const auto h = home.path() / ".vellmar";
  struct Row {
    const char* id;
    std::filesystem::path path;
    bool filtered;
    bool deletable;
  };
  const std::vector<Row> expected = {
      {"database", h / "backups", true, false},
      {"skills", h / "skill-backups", false, true},
      {"codexHistoryUnify", h / "backups/codex-official-history-unify-v1", false, true},
      {"codexHistoryUnifyRestore", h / "backups/codex-official-history-unify-restore-v1", false, true},
      {"codexHistoryProviderMigration", h / "backups/codex-history-provider-migration-v1", false, true},
      {"liveFirstWrite", h / "backups/live-first-write", false, true},
      {"hermes", h / "backups/hermes", false, true},
      {"openclaw", h / "backups/openclaw", false, true},
      {"proxyLiveBackup", h / "backups/proxy-live-backup", false, true},
      {"envVars", h / "backups", true, true},
      {"legacyConfigBackups", h / "backups", true, true},
      {"legacyConfigArchive", h, true, true},
      {"legacyDbUpgrade", h, true, true},
      {"legacyToolSearch", h / "toolsearch-backups", false, true},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, expected[i].id);
    EXPECT_EQ(rows[i].path, expected[i].path) << rows[i].id;
    EXPECT_EQ(rows[i].has_filter(), expected[i].filtered) << rows[i].id;
    EXPECT_EQ(rows[i].deletable, expected[i].deletable) << rows[i].id;
  }
}

TEST(StorageLocations, FiltersKeepSharedDirectoriesApart) {
  vellmar::testing::TempHome home;
  const auto rows = list_app_storage_locations();
  auto owners = [&](std::string_view name, const std::filesystem::path& dir) {
    std::vector<std::string> ids;
    for (const auto& r : rows)
      if (r.path == dir && r.has_filter() && r.accepts(name)) ids.push_back(r.id);
    return ids;
  };
  const auto backups = home.path() / ".vellmar" / "backups";
  const auto data = home.path() / ".vellmar";
  using V = std::vector<std::string>;
  EXPECT_EQ(owners("backup_20240101.json", backups), V{"legacyConfigBackups"});
  EXPECT_EQ(owners("db_backup_1.db", backups), V{"database"});
  EXPECT_EQ(owners("env-backup-.json", backups), V{"envVars"});
  EXPECT_EQ(owners("ENV-BACKUP-.JSON", backups), V{});
  EXPECT_EQ(owners("env-backup-x.txt", backups), V{});
  EXPECT_EQ(owners("backup_", backups), V{});
  EXPECT_EQ(owners("config.json.migrated", data), V{"legacyConfigArchive"});
  EXPECT_EQ(owners("config.json.migrated.1", data), V{});
  EXPECT_EQ(owners("zq-varnel.db.v3-backup-2024", data), V{"legacyDbUpgrade"});
  EXPECT_EQ(owners("zq-varnel.db.v3-old", data), V{});
  EXPECT_EQ(owners("zq-varnel.db-backup-1", data), V{});
}

}  // namespace
}  // namespace vellmar::core
