// Import of an SQL-text script: a round trip through export, every failure class leaving the live
// database byte-identical, the staging sandbox, preserved tables and the table-restore helper.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/error.h"
#include "core/paths.h"
#include "database/backup.h"
#include "database/database.h"
#include "database/sql_export.h"
#include "database/sql_import.h"
#include "database/sqlite.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

namespace sfs = std::filesystem;
using namespace dbtest;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;

struct LiveDb {
  TempHome home;
  sfs::path path = paths::get_app_config_dir() / std::string(DB_FILE_NAME);
  Database db = Database::init(path);
  sfs::path backups = backups_dir_for(path);

  void run(const std::string& sql) {
    auto conn = db.lock_conn();
    exec(conn, sql.c_str());
  }
  std::vector<std::string> contents() {
    auto conn = db.lock_conn();
    return dump(conn);
  }
  std::string file_bytes() {
    std::string out = read_file(path);
    std::error_code ec;
    if (sfs::exists(path.string() + "-wal", ec)) out += read_file(path.string() + "-wal");
    return out;
  }
  std::size_t backup_count() {
    std::error_code ec;
    if (!sfs::exists(backups, ec)) return 0;
    return static_cast<std::size_t>(std::distance(sfs::directory_iterator(backups), sfs::directory_iterator()));
  }
};

const char* AWKWARD_ROWS =
    "INSERT INTO settings (key, value) VALUES ('quote', 'it''s'), ('nul', CAST(X'610062' AS TEXT)), ('zh', '中文');"
    "CREATE TABLE IF NOT EXISTS extra (id INTEGER PRIMARY KEY AUTOINCREMENT, r REAL, b BLOB);"
    "INSERT INTO extra (r, b) VALUES (1e-7, X'00FF'), (100.0, X''), (1e20, NULL), (0.1, X'DEADBEEF');"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 201) "
    "INSERT INTO prompts (id, app_type, name, content) SELECT 'p' || i, 'claude', 'n' || i, 'c''' || i FROM n;";

TEST(SqlImport, ExportThenImportRestoresEqualRows) {
  LiveDb live;
  live.run(AWKWARD_ROWS);
  const auto before = live.contents();
  const std::string script = export_live_sql(live.db, {});
  EXPECT_NE(script.find("CAST(X'610062' AS TEXT)"), std::string::npos);
  EXPECT_NE(script.find("0.0000001"), std::string::npos);

  live.run("DELETE FROM settings; DELETE FROM prompts; DROP TABLE extra;");
  std::string id = import_sql(live.db, script);
  EXPECT_FALSE(id.empty());
  EXPECT_TRUE(sfs::exists(live.backups / (id + ".db")));
  EXPECT_EQ(live.contents(), before);
  {
    auto conn = live.db.lock_conn();
    EXPECT_EQ(q_text(conn, "SELECT typeof(value) || length(value) FROM settings WHERE key = 'nul'"), "text1");
    EXPECT_EQ(q_text(conn, "SELECT hex(CAST(value AS BLOB)) FROM settings WHERE key = 'nul'"), "610062");
    EXPECT_EQ(q_text(conn, "SELECT seq FROM sqlite_sequence WHERE name = 'extra'"), "4");
  }
  // The live connection keeps working after the swap.
  live.run("INSERT INTO settings (key, value) VALUES ('after', '1');");
}

TEST(SqlImport, EveryFailureLeavesTheLiveDatabaseUntouched) {
  LiveDb live;
  live.run(AWKWARD_ROWS);
  std::string good = export_live_sql(live.db, {});
  const auto strip_commit = [](std::string s) { return s.substr(0, s.find("COMMIT;")); };
  const std::string header = good.substr(0, good.find("BEGIN TRANSACTION;\n") + 19);
  const std::string body = good.substr(header.size());

  struct Case {
    const char* label;
    std::string script;
    std::string key;       // localized key, or empty
    std::string contains;  // expected in the error text
    std::chrono::milliseconds limit{30'000};
  };
  std::vector<Case> cases = {
      {"other comment first", "-- some other tool\n" + good, "backup.sql.invalid_format", ""},
      {"no marker", "CREATE TABLE x (v);", "backup.sql.invalid_format", ""},
      {"truncated", strip_commit(good), "backup.sql.incomplete_transaction", ""},
      {"missing tables", header + "CREATE TABLE providers (id TEXT);\nCREATE TABLE provider_endpoints (id TEXT);\n"
                                 "CREATE TABLE mcp_servers (id TEXT);\nCREATE TABLE prompts (id TEXT);\n"
                                 "CREATE TABLE skill_repos (owner TEXT);\nCOMMIT;\n",
       "backup.sql.invalid_schema", "skills, settings"},
      {"journal_mode pragma", header + "PRAGMA journal_mode = WAL;\n" + body, "", "执行 SQL 导入失败: "},
      {"attach", header + "ATTACH DATABASE '/tmp/x.db' AS x;\n" + body, "", "执行 SQL 导入失败: "},
      {"view", header + "CREATE VIEW v AS SELECT 1;\n" + body, "", "执行 SQL 导入失败: "},
      {"trigger", header + "CREATE TABLE t (v);\nCREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;\n" + body, "",
       "执行 SQL 导入失败: "},
      {"virtual table", header + "CREATE VIRTUAL TABLE f USING fts5(x);\n" + body, "", "执行 SQL 导入失败: "},
      {"load_extension", header + "SELECT load_extension('/tmp/evil.so');\n" + body, "", "执行 SQL 导入失败: "},
      {"fts3_tokenizer", header + "SELECT fts3_tokenizer('simple');\n" + body, "", "执行 SQL 导入失败: "},
      {"writable_schema", header + "PRAGMA writable_schema = ON;\n" + body, "", "执行 SQL 导入失败: "},
      {"huge value", header + "SELECT zeroblob(200000000);\n" + body, "", "执行 SQL 导入失败: "},
      {"endless query",
       header + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n;\n" + body,
       "backup.sql.execution_timeout", "", std::chrono::milliseconds(300)},
      {"newer schema version",
       [&] {
         std::string s = good;
         auto p = s.find("PRAGMA user_version=");
         return s.substr(0, p) + "PRAGMA user_version=99;" + s.substr(s.find('\n', p));
       }(),
       "", "99"},
  };

  const auto before = live.contents();
  const std::string bytes = live.file_bytes();
  for (const auto& c : cases) {
    LogCapture log;
    try {
      import_sql(live.db, c.script, {.time_limit = c.limit});
      ADD_FAILURE() << c.label << ": import succeeded";
    } catch (const AppError& e) {
      EXPECT_EQ(e.key(), c.key) << c.label << ": " << e.display();
      if (e.display().find("not authorized") != std::string::npos) {
        EXPECT_NE(log.text().find("SQL 导入拒绝了不允许的语句"), std::string::npos) << c.label;
      }
      if (!c.contains.empty()) {
        EXPECT_NE(e.display().find(c.contains), std::string::npos) << c.label << ": " << e.display();
      }
    }
    EXPECT_EQ(live.file_bytes(), bytes) << c.label;
    EXPECT_EQ(live.backup_count(), 0u) << c.label;
  }
  EXPECT_EQ(live.contents(), before);
}

TEST(SqlImport, ByteOrderMarksBlankLinesAndUpperCasePragmasAreAccepted) {
  LiveDb live;
  std::string script = export_live_sql(live.db, {});
  auto p = script.find("PRAGMA foreign_keys=OFF;");
  script.replace(p, 24, "PRAGMA FOREIGN_KEYS=OFF;");
  EXPECT_NO_THROW(import_sql(live.db, "\xEF\xBB\xBF\xEF\xBB\xBF\n\n  \t" + script));
}

TEST(SqlImport, StagingFileIsPrivateAndRemovedAndPageSizesAreMatched) {
  TempHome home;
  const sfs::path path = paths::get_app_config_dir() / std::string(DB_FILE_NAME);
  sfs::create_directories(path.parent_path());
  {
    Connection pre = Connection::open(path.string());
    exec(pre, "PRAGMA page_size = 8192; CREATE TABLE pre (v); DROP TABLE pre;");
  }
  Database db = Database::init(path);
  std::string script = export_live_sql(db, {});

  vellmar::testing::TempDir tmp;
  struct TmpDirEnv {
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    explicit TmpDirEnv(const sfs::path& p) { setenv("TMPDIR", p.c_str(), 1); }
    ~TmpDirEnv() {
      if (old) setenv("TMPDIR", saved.c_str(), 1);
      else unsetenv("TMPDIR");
    }
  } env(tmp.path());
  {
    auto staging = StagingFile::create("ctx");
    struct stat st {};
    ASSERT_EQ(::stat(staging.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(staging.path().parent_path(), tmp.path());
    EXPECT_EQ(staging.path().filename().string().rfind(".tmp", 0), 0u);
  }
  import_sql(db, script);
  EXPECT_TRUE(sfs::is_empty(tmp.path()));

  auto conn = db.lock_conn();
  EXPECT_EQ(q_int(conn, "PRAGMA page_size"), 8192);
  EXPECT_EQ(q_text(conn, "PRAGMA quick_check"), "ok");
}

TEST(SqlImport, AuthorizerIsDenyByDefault) {
  struct Case {
    int action;
    const char* a1;
    const char* a2;
    int expect;
  };
  const Case cases[] = {
      {SQLITE_INSERT, "t", nullptr, SQLITE_OK},
      {SQLITE_CREATE_TABLE, "t", nullptr, SQLITE_OK},
      {SQLITE_PRAGMA, "Foreign_Keys", "OFF", SQLITE_OK},
      {SQLITE_PRAGMA, "user_version", "3", SQLITE_OK},
      {SQLITE_PRAGMA, "journal_mode", "WAL", SQLITE_DENY},
      {SQLITE_PRAGMA, nullptr, nullptr, SQLITE_DENY},
      {SQLITE_FUNCTION, nullptr, "lower", SQLITE_OK},
      {SQLITE_FUNCTION, nullptr, "LOAD_EXTENSION", SQLITE_DENY},
      {SQLITE_FUNCTION, nullptr, "fts3_tokenizer", SQLITE_DENY},
      {SQLITE_CREATE_TRIGGER, "tr", "t", SQLITE_DENY},
      {SQLITE_CREATE_VIEW, "v", nullptr, SQLITE_DENY},
      {SQLITE_ATTACH, "f", nullptr, SQLITE_DENY},
      {SQLITE_CREATE_VTABLE, "f", "fts5", SQLITE_DENY},
      {0, nullptr, nullptr, SQLITE_DENY},
      {34, nullptr, nullptr, SQLITE_DENY},
  };
  LogCapture log;
  for (const auto& c : cases)
    EXPECT_EQ(import_authorizer(nullptr, c.action, c.a1, c.a2, "main", nullptr), c.expect) << c.action;
  EXPECT_EQ(log.count("SQL 导入拒绝了不允许的语句"), 10u);
}

TEST(SqlImport, OlderScriptIsCompletedAndMigrated) {
  LiveDb live;
  live.run("INSERT INTO settings (key, value) VALUES ('marker', 'old');");
  std::string script = export_live_sql(live.db, {});
  auto v = script.find("PRAGMA user_version=30;");
  ASSERT_NE(v, std::string::npos);
  script.replace(v, 23, "PRAGMA user_version=28;");
  // Without the request-log table and its indexes (statements may span lines).
  std::string older;
  std::size_t pos = 0;
  while (pos < script.size()) {
    std::size_t end = script.find(";\n", pos);
    end = end == std::string::npos ? script.size() : end + 2;
    std::string stmt = script.substr(pos, end - pos);
    if (stmt.find("proxy_request_logs") == std::string::npos) older += stmt;
    pos = end;
  }
  script = older;
  live.run("UPDATE settings SET value = 'new' WHERE key = 'marker';");
  import_sql(live.db, script);
  auto conn = live.db.lock_conn();
  EXPECT_EQ(q_text(conn, "SELECT value FROM settings WHERE key = 'marker'"), "old");
  EXPECT_EQ(q_int(conn, "PRAGMA user_version"), SCHEMA_VERSION);
  EXPECT_EQ(q_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'proxy_request_logs'"), 1);
}

TEST(SqlImport, SizeLimitBoundary) {
  EXPECT_NO_THROW(check_sql_import_size(536'870'912, SQL_IMPORT_MAX_BYTES));
  try {
    check_sql_import_size(536'870'913, SQL_IMPORT_MAX_BYTES);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "backup.sql.too_large");
    EXPECT_EQ(e.zh(), "SQL 文件过大，超过 512 MB 上限");
    EXPECT_EQ(e.en(), "SQL import exceeds the 512 MB size limit");
  }
}

TEST(SqlImport, SyncImportKeepsThisMachinesLocalTables) {
  LiveDb live;
  live.run("INSERT INTO providers (id, app_type, name, settings_config) VALUES "
           "('remote-p', 'claude', 'r', '{}'), ('local-p', 'claude', 'l', '{}');"
           "INSERT INTO settings (key, value) VALUES ('who', 'remote');"
           "INSERT INTO provider_health (provider_id, app_type, is_healthy, consecutive_failures, updated_at) "
           "VALUES ('remote-p', 'claude', 1, 0, '2024-01-01');"
           "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at) "
           "VALUES ('remote-req', 'p', 'claude', 'm', 5, 200, 1);");
  const std::string remote = export_live_sql(live.db, SYNC_EXCLUDED_TABLES);
  EXPECT_EQ(remote.find("remote-req"), std::string::npos);

  live.run("DELETE FROM proxy_request_logs; DELETE FROM provider_health; UPDATE settings SET value = 'local' "
           "WHERE key = 'who';"
           "INSERT INTO provider_health (provider_id, app_type, is_healthy, consecutive_failures, updated_at) "
           "VALUES ('local-p', 'claude', 1, 0, '2024-01-01');"
           "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at) "
           "VALUES ('local-req', 'p', 'claude', 'm', 5, 200, 2);");
  import_sql(live.db, remote, {.preserved_tables = SYNC_PRESERVED_TABLES});
  auto conn = live.db.lock_conn();
  EXPECT_EQ(q_text(conn, "SELECT value FROM settings WHERE key = 'who'"), "remote");
  EXPECT_EQ(q_rows(conn, "SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{"local-req"});
  EXPECT_EQ(q_int(conn, "SELECT COUNT(*) FROM provider_health"), 0);
}

TEST(SqlImport, RestoreBackupTablesCopiesRowsAndCounters) {
  auto src = memory_db();
  auto dst = memory_db();
  exec(src, "CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO a (v) VALUES (1.5), (X'01'), (NULL);"
            "CREATE TABLE only_src (v);");
  exec(dst, "CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO a (v) VALUES ('gone');"
            "CREATE TABLE c (id INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO c DEFAULT VALUES;");
  const std::string_view tables[] = {"a", "only_src", "c"};
  restore_backup_tables(src, dst, tables);
  EXPECT_EQ(q_rows(dst, "SELECT id, typeof(v) FROM a"), (std::vector<std::string>{"1|real", "2|blob", "3|null"}));
  // "c" is missing in the source: its rows stay, but its counter row (absent in the source) is removed.
  EXPECT_EQ(q_rows(dst, "SELECT name, seq FROM sqlite_sequence"), std::vector<std::string>{"a|3"});
  EXPECT_EQ(q_int(dst, "SELECT COUNT(*) FROM c"), 1);

  // An empty list only opens and commits a transaction.
  EXPECT_NO_THROW(restore_backup_tables(src, dst, {}));
  // A failure rolls the whole copy back.
  exec(dst, "CREATE TABLE strict_t (v INTEGER NOT NULL); INSERT INTO strict_t VALUES (7);");
  exec(src, "CREATE TABLE strict_t (v); INSERT INTO strict_t VALUES (NULL);");
  const std::string_view failing[] = {"a", "strict_t"};
  exec(dst, "DELETE FROM a;");
  try {
    restore_backup_tables(src, dst, failing);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text().rfind("恢复表 strict_t 数据失败: ", 0), 0u) << e.text();
  }
  EXPECT_EQ(q_int(dst, "SELECT COUNT(*) FROM a"), 0);
  EXPECT_EQ(q_int(dst, "SELECT v FROM strict_t"), 7);
}

}  // namespace
}  // namespace vellmar::database
