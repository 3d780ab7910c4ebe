// Snapshot files: naming within one second, verification, retention by count and size, file-name checks,
// the online-backup runner, and delete, rename and restore of backup files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "core/error.h"
#include "core/paths.h"
#include "database/backup.h"
#include "database/database.h"
#include "database/migrations.h"
#include "database/services.h"
#include "database/sqlite.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

namespace sfs = std::filesystem;
using namespace dbtest;
using vellmar::testing::read_file;
using vellmar::testing::TempDir;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

std::vector<std::string> names_in(const sfs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : sfs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void set_age(const sfs::path& p, std::chrono::seconds age) {
  sfs::last_write_time(p, sfs::file_time_type::clock::now() - age);
}

std::string shown_error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e.kind() == AppError::Kind::Localized ? e.display() : e.text();
  }
  return "<no error>";
}

struct LiveDb {
  TempHome home;
  sfs::path path = paths::get_app_config_dir() / std::string(DB_FILE_NAME);
  BackupSettings settings;  // what the database's settings reader answers, read afresh by every snapshot
  Database db = Database::init(path, {.backup_settings = [this] { return settings; }});
  sfs::path backups = backups_dir_for(path);

  void put_setting(const std::string& key, const std::string& value) {
    auto conn = db.lock_conn();
    Statement(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)").bind(1, key).bind(2, value).run();
  }
  std::string setting(const std::string& key) {
    auto conn = db.lock_conn();
    return q_text(conn, "SELECT value FROM settings WHERE key = '" + key + "'");
  }
};

TEST(Snapshot, MissingDatabaseFileGivesNothingAndCreatesNoDirectory) {
  TempDir dir;
  auto mem = memory_db();
  EXPECT_FALSE(write_db_snapshot(mem, dir / "absent.db", {}, {}).has_value());
  EXPECT_FALSE(sfs::exists(dir / "backups"));
}

TEST(Snapshot, SameSecondGetsSuffixAndCopiesAreVerifiedCompleteFiles) {
  LiveDb live;
  live.put_setting("marker", "one");
  // Snapshots named for the seconds around now already exist, so the new one lands in a taken second
  // whatever the clock does meanwhile, and must take the "_1" suffix instead of replacing a file.
  sfs::create_directories(live.backups);
  std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  for (int d = 0; d < 5; ++d) {
    std::time_t t = now + d;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::string stem = "db_backup_" + std::string(buf, std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm));
    vellmar::testing::write_file(live.backups / (stem + ".db"), "older");
    taken.push_back(stem);
  }
  std::optional<sfs::path> b = create_db_snapshot_guarded(live.db);
  ASSERT_TRUE(b);
  std::string name = b->filename().string();
  ASSERT_GT(name.size(), 5u);
  std::string stem = name.substr(0, name.size() - 5);  // without "_1.db"
  EXPECT_NE(std::find(taken.begin(), taken.end(), stem), taken.end()) << name;
  EXPECT_EQ(name, stem + "_1.db");
  EXPECT_EQ(vellmar::testing::read_file(live.backups / (stem + ".db")), "older");
  std::optional<sfs::path> a = b;
  EXPECT_TRUE(a->filename().string().rfind("db_backup_", 0) == 0);
  EXPECT_EQ(backup_id_from_path(a), a->stem().string());

  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Connection copy = Connection::open(a->string(), true);
  EXPECT_EQ(q_text(copy, "SELECT value FROM settings WHERE key = 'marker'"), "one");
  EXPECT_EQ(q_text(copy, "PRAGMA quick_check"), "ok");
  // No temporary file is left behind.
  for (const auto& n : names_in(live.backups)) EXPECT_EQ(n.find(".zq-varnel-backup-"), std::string::npos) << n;
}

TEST(Snapshot, FileNameChecks) {
  for (const char* ok : {"x.db", "db_backup_1.db", "weekly backup.db", "中文.db"})
    EXPECT_NO_THROW(validate_backup_filename(ok)) << ok;
  for (std::string bad : {std::string(".db"), std::string("x.sqlite"), std::string("../x.db"), std::string("a/b.db"),
                          std::string("a\\b.db"), std::string("c:x.db"), std::string("a..b.db"), std::string("/x.db"),
                          std::string("x\0.db", 5), std::string("")}) {
    EXPECT_EQ(shown_error_text([&] { validate_backup_filename(bad); }), "Invalid backup filename") << bad;
  }
}

struct RetentionCase {
  const char* label;
  BackupSettings settings;
  std::vector<std::uint64_t> sizes;  // oldest first
  std::vector<int> protect;          // indexes
  std::vector<int> expected_kept;
};

TEST(Snapshot, RetentionByCountAndSize) {
  const std::uint64_t MiB = 1024 * 1024;
  std::vector<RetentionCase> cases = {
      {"default keeps ten", {}, std::vector<std::uint64_t>(12, 10), {}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"zero keeps the newest", {.retain_count = 0}, std::vector<std::uint64_t>(4, 10), {}, {3}},
      {"size limit deletes all but the newest", {.retain_count = 50, .max_total_mb = 1}, {10, 10, 10, 2 * MiB}, {}, {3}},
      {"size limit stops once under", {.retain_count = 50, .max_total_mb = 1}, {MiB, 100, 100, 100}, {}, {1, 2, 3}},
      {"size 0 is no limit", {.retain_count = 50, .max_total_mb = 0}, {2 * MiB, 2 * MiB}, {}, {0, 1}},
      {"protected oldest survives", {.retain_count = 2}, {10, 10, 10, 10}, {0}, {0, 3}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<sfs::path> files;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // Names that sort against age, so only the modification time can order them.
      sfs::path p = dir / ("z" + std::to_string(100 - i) + ".db");
      write_file(p, std::string(c.sizes[i], 'x'));
      set_age(p, std::chrono::hours(100 - static_cast<int>(i)));
      files.push_back(p);
    }
    write_file(dir / "old.txt", "other");
    set_age(dir / "old.txt", std::chrono::hours(1000));
    write_file(files[0].string() + "-wal", "side");
    std::vector<sfs::path> protect;
    for (int i : c.protect) protect.push_back(files[static_cast<std::size_t>(i)]);
    apply_backup_retention(dir.path(), protect, c.settings);
    std::vector<int> kept;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (sfs::exists(files[i])) kept.push_back(static_cast<int>(i));
    EXPECT_EQ(kept, c.expected_kept) << c.label;
    EXPECT_TRUE(sfs::exists(dir / "old.txt")) << c.label;
    EXPECT_EQ(sfs::exists(files[0].string() + "-wal"), sfs::exists(files[0])) << c.label;
  }
}

TEST(Snapshot, BusyBackupStepFailsAtOnceWithTheLabel) {
  TempDir dir;
  Connection src = Connection::open((dir / "src.db").string());
  exec(src, "CREATE TABLE t (v); INSERT INTO t VALUES (1);");
  Connection dest = Connection::open((dir / "dest.db").string());
  Connection holder = Connection::open((dir / "dest.db").string());
  exec(holder, "CREATE TABLE x (v); BEGIN EXCLUSIVE; INSERT INTO x VALUES (1);");
  sqlite3_backup* b = sqlite3_backup_init(dest, "main", src, "main");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(shown_error_text([&] { run_sqlite_backup(b, dest, "创建数据库安全备份"); }),
            "创建数据库安全备份 未完成: SQLite Backup 返回 Busy");
  sqlite3_backup_finish(b);
  exec(holder, "ROLLBACK");
}

TEST(Snapshot, IntegrityCheckJoinsEveryProblemRow) {
  TempDir dir;
  const sfs::path file = dir / "bad.db";
  {
    Connection c = Connection::open(file.string());
    exec(c, "PRAGMA page_size = 4096; CREATE TABLE t (v TEXT); CREATE INDEX ti ON t(v);");
    exec(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO t SELECT printf('value-%d', i) FROM n;");
  }
  // Scribble over the index's pages (the last pages of the file).
  std::string bytes = read_file(file);
  for (std::size_t i = bytes.size() - 3 * 4096 + 200; i < bytes.size() - 2 * 4096; ++i) bytes[i] = '\x07';
  write_file(file, bytes);
  Connection c = Connection::open(file.string());
  try {
    check_database_integrity(c);
    FAIL() << "damaged file passed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "backup.db.integrity_failed");
    EXPECT_EQ(e.zh().rfind("数据库备份完整性检查失败: ", 0), 0u) << e.zh();
  }
}

TEST(Snapshot, CopyFailingTheCheckLeavesNoFiles) {
  TempDir dir;
  const sfs::path file = dir / "live.db";
  {
    Connection c = Connection::open(file.string());
    exec(c, "PRAGMA page_size = 4096; CREATE TABLE t (v TEXT); CREATE INDEX ti ON t(v);");
    exec(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO t SELECT printf('value-%d', i) FROM n;");
  }
  std::string bytes = read_file(file);
  for (std::size_t i = bytes.size() - 3 * 4096 + 200; i < bytes.size() - 2 * 4096; ++i) bytes[i] = '\x07';
  write_file(file, bytes);
  Connection live = Connection::open(file.string());
  try {
    write_db_snapshot(live, file, {}, {});
    FAIL() << "a damaged copy became a snapshot";
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "backup.db.integrity_failed");
  }
  EXPECT_TRUE(names_in(dir / "backups").empty());
}

TEST(BackupFiles, DeleteRemovesSideFilesAndReportsMissingFiles) {
  LiveDb live;
  sfs::create_directories(live.backups);
  for (const char* n : {"x.db", "x.db-journal", "x.db-wal", "x.db-shm", "y.db-wal"}) write_file(live.backups / n, "z");
  delete_backup_file(live.path, "x.db");
  EXPECT_EQ(names_in(live.backups), std::vector<std::string>{"y.db-wal"});
  EXPECT_EQ(shown_error_text([&] { delete_backup_file(live.path, "y.db"); }), "Backup file not found: y.db");
  EXPECT_EQ(shown_error_text([&] { delete_backup_file(live.path, "../zq-varnel.db"); }), "Invalid backup filename");
  EXPECT_TRUE(sfs::exists(live.path));
}

TEST(BackupFiles, RenameRulesAndMessages) {
  LiveDb live;
  sfs::create_directories(live.backups);
  write_file(live.backups / "a.db", "a");
  struct Case {
    std::string new_name;
    std::string expect;  // the new file name, or the error text
  };
  std::vector<Case> cases = {
      {"  weekly.db  ", "weekly.db"},
      {"weekly.DB", "weekly.DB.db"},
      {"\u3000.db\t", "New name cannot be empty"},
      {" .db ", "New name cannot be empty"},
      {"   ", "New name cannot be empty"},
      {std::string(101, 'n'), "Name too long (max 100 characters)"},
      {std::string(100, '/') + "x", "Name too long (max 100 characters)"},
      {"a:b", "Invalid characters in new name"},
      {"a/b", "Invalid characters in new name"},
      {"a\\b", "Invalid characters in new name"},
      {"a..b", "Invalid characters in new name"},
      {"a", "A backup named 'a.db' already exists"},
  };
  std::string current = "a.db";
  for (const auto& c : cases) {
    std::string got;
    try {
      got = rename_backup_file(live.path, current, c.new_name);
      current = got;
      // Back to the original name so later cases start from a.db again.
      current = rename_backup_file(live.path, current, "a");
    } catch (const AppError& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.expect) << c.new_name;
  }
  std::string hundred(98, 'h');
  EXPECT_EQ(rename_backup_file(live.path, "a.db", "中文" + hundred), "中文" + hundred + ".db");
  EXPECT_EQ(shown_error_text([&] { rename_backup_file(live.path, "gone.db", "b"); }), "Backup file not found: gone.db");
}

TEST(BackupFiles, RestoreReplacesLiveContentAndKeepsTheRestoredFile) {
  LiveDb live;
  live.put_setting("marker", "before");
  auto snap = create_db_snapshot_guarded(live.db);
  ASSERT_TRUE(snap);
  // Make the restored file the oldest, with the retain count already reached.
  set_age(*snap, std::chrono::hours(48));
  live.put_setting("marker", "after");
  live.settings = {.retain_count = 1};
  std::string id = restore_from_backup(live.db, snap->filename().string());
  live.settings = {};

  EXPECT_EQ(live.setting("marker"), "before");
  EXPECT_TRUE(sfs::exists(*snap));
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(sfs::exists(live.backups / (id + ".db")));
  Connection safety = Connection::open((live.backups / (id + ".db")).string(), true);
  EXPECT_EQ(q_text(safety, "SELECT value FROM settings WHERE key = 'marker'"), "after");
  // The live connection works normally afterwards.
  live.put_setting("marker", "again");
  EXPECT_EQ(live.setting("marker"), "again");
}

TEST(BackupFiles, RestoreOfOlderSchemaMigratesAndBadSchemaChangesNothing) {
  LiveDb live;
  live.put_setting("marker", "live");
  sfs::create_directories(live.backups);
  {
    // An older backup: a copy of this schema set back to version 28 and missing a newer table.
    auto snap = create_db_snapshot_guarded(live.db);
    ASSERT_TRUE(snap);
    sfs::rename(*snap, live.backups / "old.db");
    Connection old = Connection::open((live.backups / "old.db").string());
    exec(old, "DROP TABLE proxy_request_logs; UPDATE settings SET value = 'old' WHERE key = 'marker'; "
              "PRAGMA user_version = 28;");
    Connection bad = Connection::open((live.backups / "bad.db").string());
    exec(bad, "CREATE TABLE providers (id TEXT); CREATE TABLE settings (key TEXT, value TEXT);");
  }
  const std::vector<std::string> before = names_in(live.backups);
  const std::string err = shown_error_text([&] { restore_from_backup(live.db, "bad.db"); });
  EXPECT_NE(err.find("provider_endpoints, mcp_servers, prompts, skills, skill_repos"), std::string::npos) << err;
  EXPECT_EQ(names_in(live.backups), before);
  EXPECT_EQ(live.setting("marker"), "live");

  // The old backup is completed and migrated on the private copy before it replaces the live data.
  restore_from_backup(live.db, "old.db");
  EXPECT_EQ(live.setting("marker"), "old");
  auto conn = live.db.lock_conn();
  EXPECT_EQ(get_user_version(conn), SCHEMA_VERSION);
  EXPECT_EQ(q_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'proxy_request_logs'"), 1);
}

TEST(BackupFiles, ListingIsNewestFirstWithRfc3339Times) {
  LiveDb live;
  EXPECT_TRUE(list_backup_files(live.path).empty());
  sfs::create_directories(live.backups / "sub.db");
  write_file(live.backups / "old.db", "12345");
  write_file(live.backups / "new.db", "1");
  write_file(live.backups / "note.txt", "1");
  sfs::last_write_time(live.backups / "old.db", sfs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
                                                     std::chrono::sys_days{std::chrono::year{2024} / 1 / 2})));
  auto entries = list_backup_files(live.path);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries.back().filename, "old.db");
  EXPECT_EQ(entries.back().size_bytes, 5u);
  EXPECT_EQ(entries.back().created_at, "2024-01-02T00:00:00+00:00");
  EXPECT_EQ(to_json(entries.back()), R"({"filename":"old.db","sizeBytes":5,"createdAt":"2024-01-02T00:00:00+00:00"})");

  using namespace std::chrono;
  auto at = [](nanoseconds extra) {
    return format_file_time_rfc3339(sfs::file_time_type::clock::from_sys(sys_time<nanoseconds>(sys_days{year{2024} / 1 / 2}) + extra));
  };
  EXPECT_EQ(at(milliseconds(500)), "2024-01-02T00:00:00.500+00:00");
  EXPECT_EQ(at(microseconds(1)), "2024-01-02T00:00:00.000001+00:00");
  EXPECT_EQ(at(nanoseconds(7)), "2024-01-02T00:00:00.000000007+00:00");
}

}  // namespace
}  // namespace vellmar::database
