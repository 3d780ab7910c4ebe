// The proxy configuration and skills table conversions, and the Codex session-usage clean-up.
#include <gtest/gtest.h>

#include "core/error.h"
#include "database/codex_usage_cleanup.h"
#include "database/database.h"
#include "database/migrations.h"
#include "database/schema.h"
#include "db_test_util.h"

namespace vellmar::database {
namespace {

using namespace dbtest;
using ::testing::ElementsAre;

const char* const LEGACY_PROXY = R"(
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE proxy_config (id INTEGER PRIMARY KEY, listen_address TEXT, listen_port INTEGER, max_retries INTEGER,
  enable_logging INTEGER, streaming_first_byte_timeout INTEGER, streaming_idle_timeout INTEGER,
  non_streaming_timeout INTEGER);)";

const char* const PROXY_ROWS =
    "SELECT app_type, listen_address, listen_port, enable_logging, enabled, auto_failover_enabled, max_retries, "
    "streaming_first_byte_timeout, streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, "
    "circuit_success_threshold, circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests "
    "FROM proxy_config ORDER BY rowid";

TEST(ProxyConfigConversion, SingleRowBecomesPerApplicationRows) {
  Connection c = memory_db();
  exec(c, LEGACY_PROXY);
  exec(c, "INSERT INTO proxy_config VALUES (1, '0.0.0.0', 6000, 9, 0, 33, NULL, 333);"
          "CREATE TABLE circuit_breaker_config (id INTEGER PRIMARY KEY, failure_threshold INTEGER, "
          "success_threshold INTEGER, timeout_seconds INTEGER, error_rate_threshold REAL, min_requests INTEGER);"
          "INSERT INTO circuit_breaker_config VALUES (1, 7, 4, 70, 0.4, 12);"
          "INSERT INTO settings VALUES ('proxy_takeover_codex', 'true'), ('auto_failover_enabled_codex', '1'),"
          "('proxy_takeover_gemini', 'TRUE'), ('auto_failover_enabled_claude', 'yes'), ('keep', 'x');");
  LogCapture log;
  migrate_proxy_config_to_app_rows(c);
  EXPECT_THAT(q_rows(c, PROXY_ROWS),
              ElementsAre("claude|0.0.0.0|6000|0|0|0|6|45|90|333|8|3|90|0.6|15",
                          "codex|0.0.0.0|6000|0|1|1|3|33|60|333|7|4|70|0.4|12",
                          "gemini|0.0.0.0|6000|0|0|0|5|33|60|333|7|4|70|0.4|12",
                          "grokbuild|0.0.0.0|6000|0|0|0|3|33|60|333|7|4|70|0.4|12"));
  EXPECT_THAT(q_rows(c, "SELECT key FROM settings"), ElementsAre("keep"));
  EXPECT_FALSE(table_exists(c, "circuit_breaker_config"));
  EXPECT_EQ(columns_of(c, "proxy_config").size(), 21u);
  EXPECT_EQ(log.count("proxy_config 已迁移为三行结构"), 1u);
}

TEST(ProxyConfigConversion, UnreadableLegacyRowsUseFallbacks) {
  Connection c = memory_db();
  exec(c, LEGACY_PROXY);  // no row with id 1, no breaker table
  migrate_proxy_config_to_app_rows(c);
  EXPECT_THAT(q_rows(c, PROXY_ROWS),
              ElementsAre("claude|127.0.0.1|5000|1|0|0|6|45|90|300|8|3|90|0.6|15",
                          "codex|127.0.0.1|5000|1|0|0|3|30|60|300|5|2|60|0.5|10",
                          "gemini|127.0.0.1|5000|1|0|0|5|30|60|300|5|2|60|0.5|10",
                          "grokbuild|127.0.0.1|5000|1|0|0|3|30|60|300|5|2|60|0.5|10"));

  // A NULL in one of the first four columns makes the whole row unreadable.
  Connection d = memory_db();
  exec(d, LEGACY_PROXY);
  exec(d, "INSERT INTO proxy_config VALUES (1, '10.0.0.1', NULL, 3, 1, 40, 50, 500);");
  migrate_proxy_config_to_app_rows(d);
  EXPECT_EQ(q_text(d, "SELECT listen_address || ':' || listen_port || '/' || streaming_first_byte_timeout FROM "
                      "proxy_config WHERE app_type = 'codex'"),
            "127.0.0.1:5000/30");
}

TEST(ProxyConfigConversion, PerApplicationTableIsLeftAlone) {
  Connection c = memory_db();
  create_tables(c);
  exec(c, "INSERT INTO settings VALUES ('proxy_takeover_claude', '1');");
  const auto before = dump(c);
  LogCapture log;
  migrate_proxy_config_to_app_rows(c);
  EXPECT_EQ(dump(c), before);
  EXPECT_EQ(log.count("proxy_config 已经是三行结构，跳过迁移"), 1u);
  EXPECT_TRUE(read_bool_setting(c, "proxy_takeover_claude"));
  EXPECT_FALSE(read_bool_setting(c, "missing"));
}

TEST(ProxyConfigConversion, RebuildKeepsRowsAndAddsTheNewApplication) {
  Connection c = memory_db();
  // A per-application table of version 13: three applications in its CHECK, no live_takeover_active.
  exec(c, R"(CREATE TABLE proxy_config (app_type TEXT PRIMARY KEY CHECK (app_type IN ('claude','codex','gemini')),
    proxy_enabled INTEGER NOT NULL DEFAULT 0, listen_address TEXT NOT NULL DEFAULT '127.0.0.1',
    listen_port INTEGER NOT NULL DEFAULT 15721, enable_logging INTEGER NOT NULL DEFAULT 1,
    enabled INTEGER NOT NULL DEFAULT 0, auto_failover_enabled INTEGER NOT NULL DEFAULT 0,
    max_retries INTEGER NOT NULL DEFAULT 3, circuit_error_rate_threshold REAL NOT NULL DEFAULT 0.6,
    pricing_model_source TEXT NOT NULL DEFAULT 'response', created_at TEXT NOT NULL DEFAULT 'then',
    updated_at TEXT NOT NULL DEFAULT 'then');
  INSERT INTO proxy_config (app_type, enabled, max_retries, pricing_model_source) VALUES ('claude', 1, 7, 'request'),
    ('codex', 0, 2, 'response');)");
  migrate_step(c, 13, {});
  EXPECT_THAT(q_rows(c, "SELECT app_type, enabled, max_retries, streaming_idle_timeout, pricing_model_source, "
                        "live_takeover_active, default_cost_multiplier, created_at FROM proxy_config ORDER BY rowid"),
              ElementsAre("claude|1|7|120|request|0|1|then", "codex|0|2|120|response|0|1|then",
                          "grokbuild|0|3|120|response|0|1|" +
                              q_text(c, "SELECT created_at FROM proxy_config WHERE app_type='grokbuild'")));
  EXPECT_EQ(columns_of(c, "proxy_config").at(18), "live_takeover_active");
  EXPECT_FALSE(table_exists(c, "proxy_config_v14"));

  // The rebuild for agy keeps an existing agy row.
  exec(c, "INSERT INTO proxy_config (app_type, max_retries) VALUES ('agy', 8)");
  migrate_step(c, 29, {});
  EXPECT_EQ(q_text(c, "SELECT max_retries FROM proxy_config WHERE app_type = 'agy'"), "8");
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM proxy_config"), 4);
}

TEST(SkillsConversion, Version1KeysSplitIntoDirectoryAndApplication) {
  Connection c = memory_db();
  exec(c, "CREATE TABLE skills (key TEXT PRIMARY KEY, installed BOOLEAN, installed_at INTEGER);"
          "INSERT INTO skills VALUES ('codex:my-skill', 1, 5), ('my-skill', 0, 6), ('gemini:a:b', 1, 7), (':x', 1, 8);");
  LogCapture log;
  migrate_skills_v1_to_v2(c);
  EXPECT_THAT(q_rows(c, "SELECT directory, app_type, installed, installed_at FROM skills ORDER BY installed_at"),
              ElementsAre("my-skill|codex|1|5", "my-skill|claude|0|6", "a:b|gemini|1|7", "x||1|8"));
  EXPECT_FALSE(table_exists(c, "skills_old"));
  EXPECT_EQ(log.count("skills 表迁移完成，共迁移 4 条记录"), 1u);

  // Two keys naming the same directory and application: the conversion fails on the second.
  Connection d = memory_db();
  exec(d, "CREATE TABLE skills (key TEXT, installed BOOLEAN, installed_at INTEGER);"
          "INSERT INTO skills VALUES ('claude:x', 1, 1), ('x', 1, 2);");
  try {
    migrate_skills_v1_to_v2(d);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text().rfind("迁移 skill x 到新表失败: ", 0), 0u) << e.text();
  }
}

TEST(SkillsConversion, Version2TableIsSnapshottedThenReplaced) {
  Connection c = memory_db();
  exec(c, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
          "CREATE TABLE skills (directory TEXT NOT NULL, app_type TEXT NOT NULL, installed BOOLEAN NOT NULL DEFAULT 0,"
          " installed_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (directory, app_type));"
          "INSERT INTO skills VALUES ('a', 'claude', 1, 1), ('b', 'codex', 0, 2), ('c', 'gemini', 1, 3);");
  LogCapture log;
  migrate_skills_v2_to_v3(c);
  EXPECT_THAT(q_rows(c, "SELECT key, value FROM settings ORDER BY key"),
              ElementsAre("skills_ssot_migration_pending|true",
                          R"(skills_ssot_migration_snapshot|[{"directory":"a","app_type":"claude"},{"directory":"c","app_type":"gemini"}])"));
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM skills"), 0);
  EXPECT_TRUE(has_column(c, "skills", "enabled_claude"));
  EXPECT_EQ(log.count("旧 skills 表有 3 条记录"), 1u);

  // Without installed rows the snapshot is an empty list; a current table is skipped.
  Connection e = memory_db();
  exec(e, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
          "CREATE TABLE skills (directory TEXT, app_type TEXT, installed BOOLEAN, installed_at INTEGER);");
  migrate_skills_v2_to_v3(e);
  EXPECT_EQ(q_text(e, "SELECT value FROM settings WHERE key = 'skills_ssot_migration_snapshot'"), "[]");
  const auto before = dump(e);
  migrate_skills_v2_to_v3(e);
  EXPECT_EQ(dump(e), before);
}

// The installed rows live on only in the snapshot: when it cannot be stored the step fails and the
// old table keeps its rows.
TEST(SkillsConversion, SnapshotThatCannotBeStoredKeepsTheOldTable) {
  Connection c = memory_db();
  create_tables(c);
  exec(c, "DROP TABLE skills;"
          "CREATE TABLE skills (directory TEXT NOT NULL, app_type TEXT NOT NULL, installed BOOLEAN NOT NULL DEFAULT 0,"
          " installed_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (directory, app_type));"
          "INSERT INTO skills VALUES ('a', 'claude', 1, 1);"
          "CREATE TRIGGER no_room BEFORE INSERT ON settings WHEN NEW.key = 'skills_ssot_migration_snapshot' "
          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
          "PRAGMA user_version = 2;");
  try {
    apply_schema_migrations(c, {});
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "保存旧 skills 快照失败: database or disk is full");
  }
  EXPECT_EQ(q_int(c, "PRAGMA user_version"), 2);
  EXPECT_THAT(q_rows(c, "SELECT * FROM skills"), ElementsAre("a|claude|1|1"));
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM settings"), 0);
}

TEST(CodexUsageCleanup, CursorPathsOfCodexRollouts) {
  const std::string uuid = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const std::filesystem::path win = "C:\\Users\\u\\.codex";
  const std::filesystem::path nix = "/home/u/.codex";
  struct Case {
    std::filesystem::path dir;
    std::string path;
    bool expected;
  };
  const Case cases[] = {
      {win, "C:\\Users\\u\\.codex\\sessions\\2025\\01\\02\\rollout-2025-01-02T10-00-00-" + uuid + ".jsonl", true},
      {win, "D:\\backup\\archived_sessions\\rollout-2025-01-02T10-00-00-" + uuid + ".jsonl", true},
      {win, "C:\\Users\\u\\.codex\\sessions\\rollout-x-" + uuid + ".jsonl.zst", true},
      {win, "C:\\Users\\u\\.claude\\projects\\x\\abc.jsonl", false},
      {win, "C:\\Users\\u\\.codex\\sessions\\rollout-notes.jsonl", false},
      {win, "C:\\Users\\u\\.codex\\rollout-x-" + uuid + ".jsonl", false},
      {nix, "/mnt/other/Sessions/rollout-x-" + uuid + ".jsonl", false},
      {nix, "/home/u/.codex/sessions/2025/rollout-x-" + uuid + ".jsonl", true},
      {nix, "/home/u/.codex/sessions/2025/rollout-x-" + uuid.substr(1) + "g.jsonl", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_codex_session_cursor_path(c.dir, c.path), c.expected) << c.path;
}

TEST(CodexUsageCleanup, RemovesOnlyCodexRowsRollupsAndCursors) {
  Connection c = memory_db();
  create_tables(c);
  const std::string uuid = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  exec(c, "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, created_at,"
          " data_source) VALUES ('1', 'p', 'codex', 'm', 1, 200, 1, 'codex_session'), ('2', 'p', 'claude', 'm', 1, 200, 1,"
          " 'claude_session'), ('3', 'p', 'codex', 'm', 1, 200, 1, 'proxy');"
          "INSERT INTO usage_daily_rollups (date, app_type, provider_id, model) VALUES ('d', 'codex', '_codex_session', 'm'),"
          " ('d', 'codex', 'other', 'm');");
  Statement ins(c, "INSERT INTO session_log_sync (file_path, last_modified, last_synced_at) VALUES (?1, 1, 1)");
  for (const std::string& p : {"/home/u/.codex/sessions/rollout-a-" + uuid + ".jsonl", std::string("/home/u/.claude/x.jsonl")}) {
    ins.reset();
    ins.bind(1, p).run();
  }
  clear_codex_session_usage(c, "/home/u/.codex");
  EXPECT_THAT(q_rows(c, "SELECT request_id FROM proxy_request_logs ORDER BY request_id"), ElementsAre("2", "3"));
  EXPECT_THAT(q_rows(c, "SELECT provider_id FROM usage_daily_rollups"), ElementsAre("other"));
  EXPECT_THAT(q_rows(c, "SELECT file_path FROM session_log_sync"), ElementsAre("/home/u/.claude/x.jsonl"));

  // Without the cursor table the rest is still cleared.
  exec(c, "DROP TABLE session_log_sync; INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model,"
          " latency_ms, status_code, created_at, data_source) VALUES ('4', 'p', 'codex', 'm', 1, 200, 1, 'codex_session');");
  clear_codex_session_usage(c, "/home/u/.codex");
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM proxy_request_logs WHERE request_id = '4'"), 0);
}

TEST(CodexUsageCleanup, Step15To16UsesTheConfiguredCodexDirectory) {
  Connection c = memory_db();
  create_tables(c);
  const std::string uuid = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  Statement ins(c, "INSERT INTO session_log_sync (file_path, last_modified, last_synced_at) VALUES (?1, 1, 1)");
  ins.bind(1, "/custom/codex/sessions/rollout-a-" + uuid + ".jsonl").run();
  migrate_step(c, 15, {.codex_config_dir = [] { return std::filesystem::path("/custom/codex"); }});
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM session_log_sync"), 0);
}

}  // namespace
}  // namespace vellmar::database
