// The daily pass: when a periodic backup is due, leftover temporary files, size pruning, and that later
// steps still run after a failure.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/error.h"
#include "core/paths.h"
#include "database/backup.h"
#include "database/database.h"
#include "database/maintenance.h"
#include "database/services.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

namespace sfs = std::filesystem;
using namespace dbtest;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

void set_age(const sfs::path& p, std::chrono::seconds age) {
  sfs::last_write_time(p, sfs::file_time_type::clock::now() - age);
}

std::size_t snapshots_in(const sfs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : sfs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind("db_backup_", 0) == 0) ++n;
  return n;
}

struct LiveDb {
  TempHome home;
  sfs::path path = paths::get_app_config_dir() / std::string(DB_FILE_NAME);
  BackupSettings settings;  // what the database's settings reader answers
  Database db = Database::init(path, {.backup_settings = [this] { return settings; }});
  sfs::path backups = backups_dir_for(path);
};

TEST(Maintenance, PeriodicBackupIsTakenOnlyWhenDue) {
  using std::chrono::hours;
  using std::chrono::seconds;
  struct Case {
    const char* label;
    std::function<void(const sfs::path& backups)> setup;
    bool expect_backup;
    bool expect_info_line;
  };
  const std::vector<Case> cases = {
      {"no directory", [](const sfs::path&) {}, true, false},
      {"only other files", [](const sfs::path& b) {
         write_file(b / "notes.txt", "x");
         sfs::create_directories(b / "sub");
         set_age(b / "sub", hours(1));
       }, true, true},
      {"newest 23 hours old", [](const sfs::path& b) {
         write_file(b / "a.db", "x");
         set_age(b / "a.db", hours(23));
       }, false, false},
      {"newest just over 24 hours old", [](const sfs::path& b) {
         write_file(b / "a.db", "x");
         set_age(b / "a.db", hours(24) + seconds(2));
       }, true, true},
      {"newest in the future", [](const sfs::path& b) {
         write_file(b / "a.db", "x");
         set_age(b / "a.db", -hours(5));
       }, false, false},
  };
  for (const auto& c : cases) {
    LiveDb live;
    if (c.label != std::string("no directory")) sfs::create_directories(live.backups);
    c.setup(live.backups);
    LogCapture log;
    run_periodic_maintenance(live.db);
    EXPECT_EQ(snapshots_in(live.backups), c.expect_backup ? 1u : 0u) << c.label;
    EXPECT_EQ(log.count("Periodic backup: latest backup is older than 24 hours"), c.expect_info_line ? 1u : 0u)
        << c.label;
  }
}

TEST(Maintenance, IntervalZeroStillCleansUpAndVacuums) {
  LiveDb live;
  live.settings = {.interval_hours = 0};
  sfs::create_directories(live.backups);
  const std::string tmp = ".zq-varnel-backup-abc123";
  write_file(live.backups / (tmp + ".tmp"), "x");
  write_file(live.backups / (tmp + ".tmp-wal"), "x");
  write_file(live.backups / ".zq-varnel-backup-young1.tmp", "x");
  write_file(live.backups / (tmp + ".txt"), "x");
  write_file(live.backups / "zq-varnel-backup-abc123.tmp", "x");
  for (const char* n : {".zq-varnel-backup-abc123.tmp", ".zq-varnel-backup-abc123.tmp-wal",
                        ".zq-varnel-backup-abc123.txt", "zq-varnel-backup-abc123.tmp"})
    set_age(live.backups / n, std::chrono::hours(25));
  set_age(live.backups / ".zq-varnel-backup-young1.tmp", std::chrono::hours(23));
  int rollups = 0, checks = 0;
  LogCapture log;
  run_periodic_maintenance(live.db, {.cleanup_stream_check_logs = [&](const Database&, int d) {
                                       EXPECT_EQ(d, 7);
                                       ++checks;
                                     },
                                     .rollup_and_prune = [&](const Database&, int d) {
                                       EXPECT_EQ(d, 30);
                                       ++rollups;
                                     }});
  EXPECT_EQ(snapshots_in(live.backups), 0u);
  EXPECT_FALSE(sfs::exists(live.backups / (tmp + ".tmp")));
  EXPECT_FALSE(sfs::exists(live.backups / (tmp + ".tmp-wal")));
  EXPECT_TRUE(sfs::exists(live.backups / ".zq-varnel-backup-young1.tmp"));
  EXPECT_TRUE(sfs::exists(live.backups / (tmp + ".txt")));
  EXPECT_TRUE(sfs::exists(live.backups / "zq-varnel-backup-abc123.tmp"));
  EXPECT_EQ(log.count("Removed orphaned backup temp file: "), 2u);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(rollups, 1);
}

TEST(Maintenance, SizePruningOnlyWithASizeLimit) {
  for (bool limit : {false, true}) {
    LiveDb live;
    sfs::create_directories(live.backups);
    for (int i = 0; i < 15; ++i) {
      auto p = live.backups / ("b" + std::to_string(i) + ".db");
      write_file(p, "x");
      set_age(p, std::chrono::hours(1 + i));
    }
    if (limit) live.settings = {.max_total_mb = 100};
    run_periodic_maintenance(live.db);
    std::size_t n = 0;
    for (const auto& e : sfs::directory_iterator(live.backups))
      if (e.path().extension() == ".db") ++n;
    EXPECT_EQ(n, limit ? 10u : 15u) << limit;
  }
}

TEST(Maintenance, FailuresOfOneStepDoNotStopTheOthers) {
  LiveDb live;
  // A file where the backups directory should be: the snapshot cannot be written.
  write_file(live.backups, "not a directory");
  int rollups = 0;
  LogCapture log;
  try {
    run_periodic_maintenance(live.db, {.cleanup_stream_check_logs =
                                           [](const Database&, int) { throw AppError::database("check boom"); },
                                       .rollup_and_prune = [&](const Database&, int) {
                                         ++rollups;
                                         throw AppError::database("rollup boom");
                                       }});
    FAIL() << "the failed snapshot was not reported";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io) << e.display();
  }
  EXPECT_EQ(rollups, 1);
  EXPECT_EQ(log.count("Periodic stream_check_logs cleanup failed: 数据库错误: check boom"), 1u);
  EXPECT_EQ(log.count("Periodic rollup_and_prune failed: 数据库错误: rollup boom"), 1u);
  EXPECT_EQ(log.count("Periodic incremental vacuum failed"), 0u);
}

}  // namespace
}  // namespace vellmar::database
