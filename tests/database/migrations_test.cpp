// The migration run and its steps, each from a fixture of the version before it (built with SQL here).
#include <gtest/gtest.h>

#include "core/error.h"
#include "database/database.h"
#include "database/migrations.h"
#include "database/price_seed.h"
#include "database/schema.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

using namespace dbtest;
using ::testing::ElementsAre;

// A connection holding a complete database at version 30, as a new file gets it.
Connection v30() {
  Connection c = memory_db();
  create_tables(c);
  apply_schema_migrations(c, {});
  return c;
}

std::string column_decl(sqlite3* db, const std::string& table, const std::string& column) {
  return q_text(db, "SELECT type || ' notnull=' || \"notnull\" || ' default=' || IFNULL(dflt_value, 'none') FROM "
                    "pragma_table_info('" + table + "') WHERE name = '" + column + "'");
}

struct ColumnCase {
  int from;
  const char* table;
  const char* column;
};

class ColumnStep : public ::testing::TestWithParam<ColumnCase> {};

// A database of version `from` lacks the column its step adds; the run adds it with the declaration of
// the current schema and keeps the rows.
TEST_P(ColumnStep, AddsItsColumnAndKeepsRows) {
  const auto& p = GetParam();
  Connection c = v30();
  exec(c, "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('a', 'claude', 'A', '{}');"
          "INSERT INTO mcp_servers (id, name, server_config) VALUES ('m', 'M', '{}');"
          "INSERT INTO skills (id, name, directory) VALUES ('s', 'S', 'dir');"
          "INSERT INTO session_log_sync (file_path, last_modified, last_synced_at) VALUES ('/x.jsonl', 1, 2);"
          "INSERT INTO skill_repos (owner, name) VALUES ('o', 'n');");
  const std::string decl = column_decl(c, p.table, p.column);
  const auto rows = q_int(c, std::string("SELECT COUNT(*) FROM ") + p.table);
  exec(c, fmt::format("ALTER TABLE {} DROP COLUMN {}; PRAGMA user_version = {};", p.table, p.column, p.from).c_str());
  ASSERT_FALSE(has_column(c, p.table, p.column));

  apply_schema_migrations(c, {});
  EXPECT_EQ(q_int(c, "PRAGMA user_version"), 30);
  EXPECT_EQ(column_decl(c, p.table, p.column), decl);
  EXPECT_EQ(q_int(c, std::string("SELECT COUNT(*) FROM ") + p.table), rows);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ColumnStep,
    ::testing::Values(ColumnCase{0, "providers", "category"}, ColumnCase{0, "providers", "meta"},
                      ColumnCase{0, "providers", "is_current"}, ColumnCase{0, "provider_endpoints", "added_at"},
                      ColumnCase{0, "mcp_servers", "tags"}, ColumnCase{0, "prompts", "enabled"},
                      ColumnCase{0, "skills", "installed_at"}, ColumnCase{0, "skill_repos", "branch"},
                      ColumnCase{1, "providers", "cost_multiplier"}, ColumnCase{1, "providers", "provider_type"},
                      ColumnCase{1, "proxy_request_logs", "first_token_ms"},
                      ColumnCase{3, "mcp_servers", "enabled_opencode"}, ColumnCase{3, "skills", "enabled_opencode"},
                      ColumnCase{4, "proxy_config", "pricing_model_source"},
                      ColumnCase{4, "proxy_request_logs", "request_model"}, ColumnCase{6, "skills", "content_hash"},
                      ColumnCase{6, "skills", "updated_at"}, ColumnCase{9, "mcp_servers", "enabled_hermes"},
                      ColumnCase{9, "skills", "enabled_hermes"}, ColumnCase{10, "proxy_request_logs", "pricing_model"},
                      ColumnCase{12, "proxy_request_logs", "input_token_semantics"},
                      ColumnCase{14, "mcp_servers", "enabled_grokbuild"}, ColumnCase{14, "skills", "enabled_grokbuild"},
                      ColumnCase{17, "session_log_sync", "last_byte_offset"},
                      ColumnCase{17, "session_log_sync", "last_tail_fingerprint"},
                      ColumnCase{18, "skills", "enabled_mcode"}, ColumnCase{19, "mcp_servers", "enabled_pi"},
                      ColumnCase{20, "skills", "enabled_agy"}, ColumnCase{21, "mcp_servers", "enabled_kimi"},
                      ColumnCase{22, "mcp_servers", "enabled_omp"}, ColumnCase{23, "skills", "enabled_dsh"},
                      ColumnCase{23, "session_log_sync", "parser_state"}, ColumnCase{24, "mcp_servers", "enabled_copilot"},
                      ColumnCase{25, "skills", "enabled_workbuddy"}, ColumnCase{26, "skills", "repo_host"},
                      ColumnCase{26, "skill_repos", "host"}, ColumnCase{27, "mcp_servers", "enabled_codebuddy"},
                      ColumnCase{27, "skills", "enabled_codebuddy"}, ColumnCase{28, "skills", "enabled_zcode"},
                      ColumnCase{28, "mcp_servers", "enabled_zcode"}),
    [](const auto& info) {
      return fmt::format("v{}_{}_{}", info.param.from, info.param.table, info.param.column);
    });

TEST(Migrations, Version30RunsNoStepAndWritesNothing) {
  Connection c = v30();
  const auto before = dump(c);
  LogCapture log;
  apply_schema_migrations(c, {});
  EXPECT_EQ(dump(c), before);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(sqlite3_get_autocommit(c), 1);
}

// A failing step undoes the whole run: the stored version and every column added by earlier steps.
TEST(Migrations, FailureRollsTheWholeRunBack) {
  Connection c = v30();
  for (const char* sql : {"ALTER TABLE proxy_request_logs DROP COLUMN input_token_semantics",
                          "ALTER TABLE mcp_servers DROP COLUMN enabled_grokbuild", "ALTER TABLE skills DROP COLUMN enabled_mcode",
                          "ALTER TABLE mcp_servers DROP COLUMN enabled_pi", "ALTER TABLE mcp_servers DROP COLUMN enabled_agy",
                          "PRAGMA user_version = 12"})
    exec(c, sql);
  const auto before = dump(c);

  // Writing version 21 fails, which is the end of the step 20 to 21.
  sqlite3_set_authorizer(
      c,
      [](void*, int action, const char* a1, const char* a2, const char*, const char*) {
        return action == SQLITE_PRAGMA && a1 && a2 && std::string_view(a1) == "user_version" &&
                       std::string_view(a2) == "21"
                   ? SQLITE_DENY
                   : SQLITE_OK;
      },
      nullptr);
  try {
    apply_schema_migrations(c, {});
    FAIL() << "expected the run to fail";
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "写入 user_version 失败: not authorized");
  }
  sqlite3_set_authorizer(c, nullptr, nullptr);
  EXPECT_EQ(dump(c), before);
  EXPECT_EQ(q_int(c, "PRAGMA user_version"), 12);
  EXPECT_FALSE(has_column(c, "mcp_servers", "enabled_pi"));
  EXPECT_EQ(sqlite3_get_autocommit(c), 1);
}

TEST(Migrations, Step1To2ReplacesPricesAndDropsTheFailoverQueue) {
  Connection c = v30();
  exec(c, "UPDATE model_pricing SET input_cost_per_million = '9' WHERE model_id = 'gpt-5';"
          "INSERT INTO model_pricing (model_id, display_name, input_cost_per_million, output_cost_per_million) "
          "VALUES ('mine', 'Mine', '1', '2');"
          "CREATE TABLE failover_queue (id INTEGER); CREATE INDEX idx_failover_queue_order ON failover_queue(id);"
          "DROP TABLE proxy_request_logs;");
  migrate_step(c, 1, {});
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM model_pricing"), 243);
  EXPECT_EQ(q_text(c, "SELECT input_cost_per_million FROM model_pricing WHERE model_id = 'gpt-5'"), "1.25");
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%failover_queue%'"), 0);
  // The request log comes back in its step-2 shape; later steps complete it.
  EXPECT_TRUE(table_exists(c, "proxy_request_logs"));
  EXPECT_FALSE(has_column(c, "proxy_request_logs", "data_source"));
}

TEST(Migrations, Step5To6RenamesOnlyExactCopilotTemplates) {
  Connection c = v30();
  exec(c, "DROP TABLE usage_daily_rollups;");
  struct Row {
    const char* id;
    const char* meta;
    const char* after;
  };
  const Row rows[] = {
      {"a", R"({"x":1.0,"usage_script":{"enabled":true,"template_type":"copilot"},"z":[]})",
       R"({"x":1.0,"usage_script":{"enabled":true,"template_type":"github_copilot"},"z":[]})"},
      {"b", R"({"usage_script":{"template_type":"Copilot"}})", nullptr},
      {"c", R"({"usage_script":"copilot"})", nullptr},
      {"d", R"(not json {)", nullptr},
      {"e", R"({ "usage_script" : { "template_type" : "custom" } })", nullptr},
      {"f", R"([1,2])", nullptr},
  };
  Statement ins(c, "INSERT INTO providers (id, app_type, name, settings_config, meta) VALUES (?1, 'claude', 'n', '{}', ?2)");
  for (const auto& r : rows) {
    ins.reset();
    ins.bind(1, r.id).bind(2, r.meta).run();
  }
  migrate_step(c, 5, {});
  for (const auto& r : rows)
    EXPECT_EQ(q_text(c, fmt::format("SELECT meta FROM providers WHERE id = '{}'", r.id)), r.after ? r.after : r.meta)
        << r.id;
  EXPECT_EQ(columns_of(c, "usage_daily_rollups").size(), 12u);
}

TEST(Migrations, Step7To8CorrectsExistingPricesOnly) {
  Connection c = v30();
  exec(c, "DELETE FROM model_pricing;"
          "INSERT INTO model_pricing VALUES ('glm-4.6', 'GLM-4.6', '9', '9', '9', '9'), ('other', 'O', '1', '1', '1', '1');"
          "DROP INDEX idx_request_logs_dedup_lookup_expr; ALTER TABLE proxy_request_logs DROP COLUMN data_source;"
          "CREATE INDEX idx_request_logs_dedup_lookup ON proxy_request_logs(app_type); DROP TABLE session_log_sync;");
  migrate_step(c, 7, {});
  EXPECT_THAT(q_rows(c, "SELECT * FROM model_pricing ORDER BY model_id"),
              ElementsAre("glm-4.6|GLM-4.6|0.28|1.11|0.03|0", "other|O|1|1|1|1"));
  EXPECT_TRUE(has_column(c, "proxy_request_logs", "data_source"));
  EXPECT_THAT(q_rows(c, "SELECT name FROM sqlite_master WHERE name LIKE 'idx_request_logs_dedup%'"),
              ElementsAre("idx_request_logs_dedup_lookup_expr"));
  EXPECT_THAT(columns_of(c, "session_log_sync"),
              ElementsAre("file_path", "last_modified", "last_line_offset", "last_synced_at"));
}

TEST(Migrations, Step8To9RefreshesEveryPrice) {
  Connection c = v30();
  exec(c, "UPDATE model_pricing SET output_cost_per_million = '99'; DELETE FROM model_pricing WHERE model_id = 'o1';"
          "INSERT INTO model_pricing VALUES ('mine', 'Mine', '1', '1', '0', '0');");
  migrate_step(c, 8, {});
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM model_pricing"), 243);
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM model_pricing WHERE output_cost_per_million = '99'"), 0);
  EXPECT_EQ(q_text(c, "SELECT output_cost_per_million FROM model_pricing WHERE model_id = 'o1'"), "60");
}

TEST(Migrations, Step10To11RebuildsRollupsKeepingEveryRow) {
  Connection c = v30();
  exec(c, "DROP TABLE usage_daily_rollups;");
  exec(c, ddl::USAGE_DAILY_ROLLUPS_V6);
  exec(c, "ALTER TABLE usage_daily_rollups ADD COLUMN input_token_semantics INTEGER NOT NULL DEFAULT 0;"
          "INSERT INTO usage_daily_rollups VALUES ('2025-01-01', 'claude', 'p', 'm', 3, 2, 10, 20, 5, 1, '0.5', 120, 1),"
          "('2025-01-02', 'codex', 'q', 'n', 1, 1, 1, 1, 0, 0, '0', 7, 0);"
          "ALTER TABLE proxy_request_logs DROP COLUMN pricing_model;");
  migrate_step(c, 10, {});
  EXPECT_TRUE(has_column(c, "proxy_request_logs", "pricing_model"));
  EXPECT_THAT(q_rows(c, "SELECT * FROM usage_daily_rollups ORDER BY date"),
              ElementsAre("2025-01-01|claude|p|m|||3|2|10|20|5|1|0.5|120", "2025-01-02|codex|q|n|||1|1|1|1|0|0|0|7"));
  EXPECT_FALSE(table_exists(c, "usage_daily_rollups_v10"));

  // The later step puts the semantics column back at the end.
  migrate_step(c, 12, {});
  EXPECT_EQ(columns_of(c, "usage_daily_rollups").back(), "input_token_semantics");

  Connection without = v30();
  exec(without, "DROP TABLE usage_daily_rollups;");
  LogCapture log;
  migrate_step(without, 10, {});
  EXPECT_EQ(log.count("v10 -> v11：usage_daily_rollups 不存在，跳过重建"), 1u);
  EXPECT_FALSE(table_exists(without, "usage_daily_rollups"));
}

TEST(Migrations, Steps11And16CreateProfilesAndDedupLedger) {
  Connection c = v30();
  exec(c, "DROP TABLE profiles; DROP TABLE session_usage_dedup;");
  migrate_step(c, 11, {});
  migrate_step(c, 16, {});
  EXPECT_EQ(columns_of(c, "profiles").size(), 6u);
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_session_usage_dedup_semantic'"), 1);
}

// A legacy file of version 1 goes through the whole start-up: the single-row proxy table, the skills of
// the oldest shape and the old prices all reach their current forms.
TEST(Migrations, LegacyVersion1FileReachesTheCurrentShapeAtStartUp) {
  vellmar::testing::TempHome home;
  const auto path = home / ".vellmar/zq-varnel.db";
  std::filesystem::create_directories(path.parent_path());
  {
    Connection c = Connection::open(path.string());
    exec(c, R"(
CREATE TABLE providers (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, settings_config TEXT NOT NULL,
  website_url TEXT, category TEXT, created_at INTEGER, sort_index INTEGER, notes TEXT, icon TEXT, icon_color TEXT,
  meta TEXT NOT NULL DEFAULT '{}', is_current BOOLEAN NOT NULL DEFAULT 0, PRIMARY KEY (id, app_type));
INSERT INTO providers (id, app_type, name, settings_config) VALUES ('p1', 'codex', 'Codex One', '{"k":1}');
CREATE TABLE proxy_config (id INTEGER PRIMARY KEY, listen_address TEXT, listen_port INTEGER, max_retries INTEGER,
  enable_logging INTEGER, streaming_first_byte_timeout INTEGER, streaming_idle_timeout INTEGER,
  non_streaming_timeout INTEGER);
INSERT INTO proxy_config VALUES (1, '127.0.0.2', 5100, 2, 0, 31, NULL, 301);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);
INSERT INTO settings VALUES ('proxy_takeover_codex', 'true'), ('auto_failover_enabled_codex', '1'),
  ('current_profile_id', 'prof');
CREATE TABLE skills (key TEXT PRIMARY KEY, installed BOOLEAN, installed_at INTEGER);
INSERT INTO skills VALUES ('codex:my-skill', 1, 10), ('my-skill', 1, 11), ('gemini:a:b', 0, 12);
PRAGMA user_version = 1;)");
  }
  Database db = Database::init(path);
  auto conn = db.lock_conn();
  EXPECT_EQ(q_int(conn, "PRAGMA user_version"), 30);
  EXPECT_EQ(q_text(conn, "SELECT name || settings_config || meta || cost_multiplier FROM providers"),
            "Codex One{\"k\":1}{}1.0");
  EXPECT_THAT(q_rows(conn, "SELECT app_type, listen_address, listen_port, enable_logging, enabled, auto_failover_enabled, "
                           "max_retries, streaming_first_byte_timeout, streaming_idle_timeout, non_streaming_timeout, "
                           "circuit_failure_threshold, live_takeover_active FROM proxy_config ORDER BY rowid"),
              ElementsAre("claude|127.0.0.2|5100|0|0|0|6|45|90|301|8|0", "codex|127.0.0.2|5100|0|1|1|3|31|60|301|5|0",
                          "gemini|127.0.0.2|5100|0|0|0|5|31|60|301|5|0",
                          "grokbuild|127.0.0.2|5100|0|0|0|3|31|60|301|5|0", "agy|127.0.0.1|15721|1|0|0|3|60|120|600|4|0"));
  EXPECT_THAT(q_rows(conn, "SELECT key, value FROM settings ORDER BY key"),
              ElementsAre("current_profile_id_claude|prof", "skills_ssot_migration_pending|true",
                          R"(skills_ssot_migration_snapshot|[{"directory":"my-skill","app_type":"codex"},{"directory":"my-skill","app_type":"claude"}])"));
  EXPECT_EQ(q_int(conn, "SELECT COUNT(*) FROM skills"), 0);
  EXPECT_EQ(columns_of(conn, "skills").size(), 26u);
  EXPECT_EQ(q_int(conn, "SELECT COUNT(*) FROM model_pricing"), 243);
}

}  // namespace
}  // namespace vellmar::database
