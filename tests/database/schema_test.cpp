// Table creation and the schema probes.
#include <gtest/gtest.h>

#include "core/error.h"
#include "database/migrations.h"
#include "database/schema.h"
#include "db_test_util.h"

namespace vellmar::database {
namespace {

using namespace dbtest;
using ::testing::ElementsAre;

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e.text();
  }
  return "<no error>";
}

TEST(Schema, CreateTablesIsRepeatableAndKeepsUserValues) {
  Connection c = memory_db();
  create_tables(c);
  EXPECT_EQ(q_int(c, "PRAGMA user_version"), 0);
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"), 17);
  EXPECT_EQ(columns_of(c, "proxy_config").back(), "live_takeover_active");
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM proxy_config"), 5);
  exec(c, "UPDATE proxy_config SET max_retries = 11 WHERE app_type = 'gemini'");
  const auto before = dump(c);
  create_tables(c);
  EXPECT_EQ(dump(c), before);
}

TEST(Schema, LegacyProfileKeyMovesToClaude) {
  Connection c = memory_db();
  exec(c, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
          "INSERT INTO settings VALUES ('current_profile_id', 'p1'), ('current_profile_id_claude', 'p2');");
  create_tables(c);
  EXPECT_THAT(q_rows(c, "SELECT key, value FROM settings"), ElementsAre("current_profile_id_claude|p1"));
}

TEST(Schema, SingleRowProxyTableIsConvertedInsideCreateTables) {
  Connection c = memory_db();
  exec(c, "CREATE TABLE proxy_config (id INTEGER PRIMARY KEY, listen_port INTEGER, max_retries INTEGER);"
          "INSERT INTO proxy_config VALUES (1, 7000, 2);");
  create_tables(c);
  // The late columns (address, logging, timeouts) were added with their defaults before the conversion
  // read the row, so the row is readable.
  EXPECT_THAT(q_rows(c, "SELECT app_type, listen_address, listen_port, enable_logging, non_streaming_timeout "
                        "FROM proxy_config ORDER BY rowid"),
              ElementsAre("claude|127.0.0.1|7000|1|600", "codex|127.0.0.1|7000|1|600",
                          "gemini|127.0.0.1|7000|1|600", "grokbuild|127.0.0.1|7000|1|600"));
}

TEST(Schema, FailureLeavesNothingBehind) {
  Connection c = memory_db();
  // An index holding a name the routine needs for a table makes its CREATE fail half-way.
  exec(c, "CREATE TABLE x (a); CREATE INDEX session_usage_dedup ON x(a);");
  EXPECT_EQ(error_of([&] { create_tables(c); }), "there is already an index named session_usage_dedup");
  EXPECT_THAT(q_rows(c, "SELECT name FROM sqlite_master ORDER BY name"), ElementsAre("session_usage_dedup", "x"));
  EXPECT_EQ(sqlite3_get_autocommit(c), 1);
}

TEST(Schema, ProbesValidateIdentifiersAndIgnoreCase) {
  Connection c = memory_db();
  create_tables(c);
  EXPECT_TRUE(has_column(c, "proxy_config", "APP_TYPE"));
  EXPECT_TRUE(table_exists(c, "Providers"));
  EXPECT_FALSE(has_column(c, "no_such_table", "x"));
  EXPECT_FALSE(table_exists(c, "no_such_table"));
  EXPECT_EQ(error_of([&] { table_exists(c, "proxy-config"); }), "非法表名: proxy-config，仅允许字母、数字和下划线");
  EXPECT_EQ(error_of([&] { has_column(c, "providers", ""); }), "列名 不能为空");
  EXPECT_EQ(error_of([&] { has_column(c, "providers", "名"); }), "非法列名: 名，仅允许字母、数字和下划线");
  EXPECT_EQ(error_of([&] { table_exists(c, "x\"; DROP TABLE providers; --"); }),
            "非法表名: x\"; DROP TABLE providers; --，仅允许字母、数字和下划线");

  EXPECT_FALSE(add_column_if_missing(c, "providers", "name", "TEXT"));
  EXPECT_EQ(error_of([&] { add_column_if_missing(c, "missing", "x", "TEXT"); }), "表 missing 不存在，无法添加列 x");
  LogCapture log;
  EXPECT_TRUE(add_column_if_missing(c, "providers", "extra", "TEXT DEFAULT 'e'"));
  EXPECT_EQ(log.count("已为表 providers 添加缺失列 extra"), 1u);

  EXPECT_THAT(proxy_config_column_or_default(c, {{"app_type", "'claude'"}, {"gone", "7"}}),
              ElementsAre("\"app_type\"", "7"));
}

TEST(Schema, RequestLogIndexesNeedTheDataSourceColumn) {
  Connection c = memory_db();
  exec(c, "CREATE TABLE proxy_request_logs (request_id TEXT PRIMARY KEY, app_type TEXT, created_at INTEGER,"
          " input_tokens INTEGER, output_tokens INTEGER, cache_read_tokens INTEGER, cache_creation_tokens INTEGER);"
          "CREATE INDEX idx_request_logs_dedup_lookup ON proxy_request_logs(app_type);");
  ensure_request_log_indexes(c);
  EXPECT_THAT(q_rows(c, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
              ElementsAre("idx_request_logs_app_created_at", "idx_request_logs_dedup_lookup"));
  exec(c, "ALTER TABLE proxy_request_logs ADD COLUMN data_source TEXT");
  ensure_request_log_indexes(c);
  EXPECT_THAT(q_rows(c, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name"),
              ElementsAre("idx_request_logs_app_created_at", "idx_request_logs_dedup_lookup_expr"));
}

}  // namespace
}  // namespace vellmar::database
