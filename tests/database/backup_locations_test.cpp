// The storage view: measuring locations without following links, the summaries, and emptying a location.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/error.h"
#include "core/paths.h"
#include "database/backup.h"
#include "database/backup_locations.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

namespace sfs = std::filesystem;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

const BackupLocationInfo* find(const std::vector<BackupLocationInfo>& infos, std::string_view id) {
  for (const auto& i : infos)
    if (i.id == id) return &i;
  return nullptr;
}

std::string error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e.text();
  }
  return "<no error>";
}

TEST(BackupLocations, EmptyHomeListsOnlyTheDatabaseRow) {
  TempHome home;
  const auto infos = list_backup_location_summaries();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(to_json(infos[0]), "{\"id\":\"database\",\"path\":\"" + (home.path() / ".vellmar/backups").string() +
                                   "\",\"sizeBytes\":0,\"itemCount\":0,\"lastModified\":null,\"deletable\":false}");
  // Deleting a location that does not exist frees nothing and succeeds.
  EXPECT_EQ(delete_backup_location_contents("hermes"), 0u);
}

TEST(BackupLocations, MeasuresItemsSizesAndNewestTimeWithoutFollowingLinks) {
  TempHome home;
  const auto data = home.path() / ".vellmar";
  const auto skills = data / "skill-backups";
  for (int i = 0; i < 3; ++i) write_file(skills / "one" / ("f" + std::to_string(i)), std::string(10, 'x'));
  using namespace std::chrono;
  const auto t0 = sfs::file_time_type::clock::from_sys(sys_time<nanoseconds>(sys_days{year{2024} / 3 / 1}));
  sfs::last_write_time(skills / "one/f0", t0);
  sfs::last_write_time(skills / "one/f1", t0 + hours(5));
  sfs::last_write_time(skills / "one/f2", t0 + hours(1));
  sfs::last_write_time(skills / "one", t0 + hours(100));  // a directory's own time never counts
  write_file(skills / ".DS_Store", std::string(1000, 'd'));

  // A link to a big directory counts as one item of the link's own size.
  const auto big = home.path() / "big";
  write_file(big / "huge", std::string(100000, 'h'));
  sfs::create_directories(data / "backups");
  sfs::create_directory_symlink(big, data / "backups" / "hermes");
  sfs::create_directories(data / "toolsearch-backups");
  sfs::create_directory_symlink(big, data / "toolsearch-backups" / "link");

  // The shared backups directory: only env-backup-*.json files belong to envVars.
  write_file(data / "backups" / "env-backup-1.json", "12345");
  write_file(data / "backups" / "other.json", "xx");

  const auto infos = list_backup_location_summaries();
  const auto* s = find(infos, "skills");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->item_count, 1u);
  EXPECT_EQ(s->size_bytes, 30u);
  EXPECT_EQ(s->last_modified, "2024-03-01T05:00:00+00:00");
  const auto* t = find(infos, "legacyToolSearch");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->item_count, 1u);
  EXPECT_LT(t->size_bytes, 1000u);
  const auto* env = find(infos, "envVars");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->item_count, 1u);
  EXPECT_EQ(env->size_bytes, 5u);
  EXPECT_EQ(find(infos, "openclaw"), nullptr);

  // Deleting: sizes are measured first, links are removed as links, filters limit what goes.
  EXPECT_EQ(delete_backup_location_contents("skills"), 30u);
  EXPECT_FALSE(sfs::exists(skills));
  EXPECT_EQ(delete_backup_location_contents("legacyToolSearch"), t->size_bytes);
  EXPECT_TRUE(sfs::exists(big / "huge"));
  delete_backup_location_contents("hermes");
  EXPECT_TRUE(sfs::exists(big / "huge"));
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(data / "backups" / "hermes")));
  EXPECT_EQ(delete_backup_location_contents("envVars"), 5u);
  EXPECT_FALSE(sfs::exists(data / "backups" / "env-backup-1.json"));
  EXPECT_TRUE(sfs::exists(data / "backups" / "other.json"));
}

TEST(BackupLocations, NestedLinksInsideADeletedTreeAreNotFollowed) {
  TempHome home;
  const auto dir = home.path() / ".vellmar" / "backups" / "openclaw";
  const auto outside = home.path() / "keep";
  write_file(outside / "precious", "p");
  write_file(dir / "a" / "b" / "file", "f");
  sfs::create_directory_symlink(outside, dir / "a" / "b" / "link");
  sfs::create_symlink(outside / "precious", dir / "a" / "filelink");
  int codex = 0, skills = 0;
  LocationLocks locks{.codex_history = [&] { ++codex; return std::shared_ptr<void>(); },
                      .skills_write = [&] { ++skills; return std::shared_ptr<void>(); }};
  delete_backup_location_contents("openclaw", locks);
  EXPECT_FALSE(sfs::exists(dir));
  EXPECT_TRUE(sfs::exists(outside / "precious"));
  delete_backup_location_contents("codexHistoryUnify", locks);
  delete_backup_location_contents("skills", locks);
  EXPECT_EQ(codex, 1);
  EXPECT_EQ(skills, 1);
}

TEST(BackupLocations, UnknownAndProtectedIds) {
  TempHome home;
  EXPECT_EQ(error_text([] { delete_backup_location_contents("database"); }), "备份类别 database 不支持整体删除");
  EXPECT_EQ(error_text([] { delete_backup_location_contents("nope"); }), "未知的备份类别: nope");
  EXPECT_EQ(error_text([] { delete_backup_location_contents("../x"); }), "未知的备份类别: ../x");
}

TEST(BackupLocations, DatabaseRowSumsTheBackupList) {
  TempHome home;
  const auto backups = home.path() / ".vellmar" / "backups";
  write_file(backups / "a.db", "123");
  write_file(backups / "b.db", "4567");
  write_file(backups / "backup_1.json", "{}");
  const auto infos = list_backup_location_summaries();
  const auto* db = find(infos, "database");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->item_count, 2u);
  EXPECT_EQ(db->size_bytes, 7u);
  EXPECT_TRUE(db->last_modified.has_value());
  const auto* legacy = find(infos, "legacyConfigBackups");
  ASSERT_NE(legacy, nullptr);
  EXPECT_EQ(legacy->item_count, 1u);
}

}  // namespace
}  // namespace vellmar::database
