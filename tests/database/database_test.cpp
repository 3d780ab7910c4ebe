// Opening the database: the shape of a new file, a second open, refusal of newer files, pragmas, modes,
// the version probe, emptiness checks and the WAL checkpoint.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "core/error.h"
#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/dao/prompts.h"
#include "database/database.h"
#include "database/migrations.h"
#include "database/price_seed.h"
#include "database/schema.h"
#include "database/services.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

using namespace dbtest;
using vellmar::testing::TempDir;
using vellmar::testing::TempHome;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::filesystem::path db_path() { return paths::get_app_config_dir() / std::string(DB_FILE_NAME); }

const std::map<std::string, std::vector<std::string>>& expected_columns() {
  static const std::map<std::string, std::vector<std::string>> m = {
      {"providers",
       {"id", "app_type", "name", "settings_config", "website_url", "category", "created_at", "sort_index", "notes",
        "icon", "icon_color", "meta", "is_current", "in_failover_queue", "cost_multiplier", "limit_daily_usd",
        "limit_monthly_usd", "provider_type"}},
      {"provider_endpoints", {"id", "provider_id", "app_type", "url", "added_at"}},
      {"mcp_servers",
       {"id", "name", "server_config", "description", "homepage", "docs", "tags", "enabled_claude", "enabled_codex",
        "enabled_gemini", "enabled_grokbuild", "enabled_opencode", "enabled_mcode", "enabled_agy", "enabled_kimi",
        "enabled_dsh", "enabled_copilot", "enabled_workbuddy", "enabled_codebuddy", "enabled_hermes", "enabled_pi",
        "enabled_omp", "enabled_zcode"}},
      {"prompts", {"id", "app_type", "name", "content", "description", "enabled", "created_at", "updated_at"}},
      {"skills",
       {"id", "name", "description", "directory", "repo_owner", "repo_name", "repo_branch", "readme_url",
        "enabled_claude", "enabled_codex", "enabled_gemini", "enabled_grokbuild", "enabled_opencode", "enabled_mcode",
        "enabled_agy", "enabled_kimi", "enabled_dsh", "enabled_copilot", "enabled_workbuddy", "enabled_codebuddy",
        "enabled_zcode", "enabled_hermes", "installed_at", "content_hash", "updated_at", "repo_host"}},
      {"skill_repos", {"owner", "name", "branch", "enabled", "host"}},
      {"settings", {"key", "value"}},
      {"proxy_config",
       {"app_type", "proxy_enabled", "listen_address", "listen_port", "enable_logging", "enabled",
        "auto_failover_enabled", "max_retries", "streaming_first_byte_timeout", "streaming_idle_timeout",
        "non_streaming_timeout", "circuit_failure_threshold", "circuit_success_threshold", "circuit_timeout_seconds",
        "circuit_error_rate_threshold", "circuit_min_requests", "default_cost_multiplier", "pricing_model_source",
        "live_takeover_active", "created_at", "updated_at"}},
      {"provider_health",
       {"provider_id", "app_type", "is_healthy", "consecutive_failures", "last_success_at", "last_failure_at",
        "last_error", "updated_at"}},
      {"proxy_request_logs",
       {"request_id", "provider_id", "app_type", "model", "request_model", "pricing_model", "input_tokens",
        "output_tokens", "cache_read_tokens", "cache_creation_tokens", "input_token_semantics", "input_cost_usd",
        "output_cost_usd", "cache_read_cost_usd", "cache_creation_cost_usd", "total_cost_usd", "latency_ms",
        "first_token_ms", "duration_ms", "status_code", "error_message", "session_id", "provider_type",
        "is_streaming", "cost_multiplier", "created_at", "data_source"}},
      {"model_pricing",
       {"model_id", "display_name", "input_cost_per_million", "output_cost_per_million",
        "cache_read_cost_per_million", "cache_creation_cost_per_million"}},
      {"stream_check_logs",
       {"id", "provider_id", "provider_name", "app_type", "status", "success", "message", "response_time_ms",
        "http_status", "model_used", "retry_count", "tested_at"}},
      {"proxy_live_backup", {"app_type", "original_config", "backed_up_at"}},
      {"usage_daily_rollups",
       {"date", "app_type", "provider_id", "model", "request_model", "pricing_model", "request_count",
        "success_count", "input_tokens", "output_tokens", "cache_read_tokens", "cache_creation_tokens",
        "total_cost_usd", "avg_latency_ms", "input_token_semantics"}},
      {"session_log_sync",
       {"file_path", "last_modified", "last_line_offset", "last_synced_at", "last_byte_offset",
        "last_tail_fingerprint", "parser_state"}},
      {"session_usage_dedup", {"data_source", "request_id", "semantic_id", "has_entry_id"}},
      {"profiles", {"id", "name", "payload", "sort_order", "created_at", "updated_at"}},
  };
  return m;
}

TEST(DatabaseOpen, NewFileHasVersion30ShapeRowsAndModes) {
  TempHome home;
  LogCapture log;
  Database db = Database::init(db_path());
  auto conn = db.lock_conn();

  EXPECT_EQ(q_int(conn, "PRAGMA user_version"), 30);
  EXPECT_EQ(q_int(conn, "PRAGMA auto_vacuum"), 2);
  EXPECT_EQ(q_text(conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(q_int(conn, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(q_int(conn, "PRAGMA busy_timeout"), 5000);

  std::vector<std::string> tables;
  for (const auto& [name, cols] : expected_columns()) tables.push_back(name);
  EXPECT_THAT(q_rows(conn, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              ElementsAreArray(tables));
  EXPECT_EQ(q_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), 1);
  for (const auto& [name, cols] : expected_columns()) EXPECT_THAT(columns_of(conn, name), ElementsAreArray(cols)) << name;

  EXPECT_THAT(q_rows(conn, "SELECT name || ' ON ' || tbl_name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                           "ORDER BY name"),
              ElementsAre("idx_model_pricing_nocase ON model_pricing", "idx_providers_failover ON providers",
                          "idx_request_logs_app_created_at ON proxy_request_logs",
                          "idx_request_logs_created_at ON proxy_request_logs",
                          "idx_request_logs_dedup_lookup_expr ON proxy_request_logs",
                          "idx_request_logs_model ON proxy_request_logs", "idx_request_logs_provider ON proxy_request_logs",
                          "idx_request_logs_session ON proxy_request_logs", "idx_request_logs_status ON proxy_request_logs",
                          "idx_session_usage_dedup_semantic ON session_usage_dedup",
                          "idx_stream_check_logs_provider ON stream_check_logs"));
  // Declarations that matter to readers: the CHECK of proxy_config and a few defaults.
  EXPECT_NE(q_text(conn, "SELECT sql FROM sqlite_master WHERE name='proxy_config'")
                .find("CHECK (app_type IN ('claude','codex','gemini','grokbuild','agy'))"),
            std::string::npos);
  EXPECT_EQ(q_text(conn, "SELECT dflt_value FROM pragma_table_info('providers') WHERE name='cost_multiplier'"), "'1.0'");
  EXPECT_EQ(q_text(conn, "SELECT dflt_value FROM pragma_table_info('skill_repos') WHERE name='host'"), "'github.com'");

  EXPECT_THAT(q_rows(conn,
                     "SELECT app_type, proxy_enabled, listen_address, listen_port, enable_logging, enabled, "
                     "auto_failover_enabled, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
                     "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
                     "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests, "
                     "default_cost_multiplier, pricing_model_source, live_takeover_active FROM proxy_config ORDER BY rowid"),
              ElementsAre("claude|0|127.0.0.1|15721|1|0|0|6|90|180|600|8|3|90|0.7|15|1|response|0",
                          "codex|0|127.0.0.1|15721|1|0|0|3|60|120|600|4|2|60|0.6|10|1|response|0",
                          "gemini|0|127.0.0.1|15721|1|0|0|5|60|120|600|4|2|60|0.6|10|1|response|0",
                          "grokbuild|0|127.0.0.1|15721|1|0|0|3|60|120|600|4|2|60|0.6|10|1|response|0",
                          "agy|0|127.0.0.1|15721|1|0|0|3|60|120|600|4|2|60|0.6|10|1|response|0"));

  std::vector<std::string> prices;
  for (const auto& p : default_model_prices())
    prices.push_back(fmt::format("{}|{}|{}|{}|{}|{}", p.model_id, p.display_name, p.input, p.output, p.cache_read,
                                 p.cache_creation));
  EXPECT_EQ(prices.size(), 243u);
  EXPECT_THAT(q_rows(conn, "SELECT * FROM model_pricing ORDER BY rowid"), ElementsAreArray(prices));
  EXPECT_EQ(q_text(conn, "SELECT input_cost_per_million || '/' || cache_read_cost_per_million FROM model_pricing "
                         "WHERE model_id='o1'"),
            "15/7.50");

  // A new file takes no snapshot and needs no rebuild.
  EXPECT_EQ(log.count("Creating pre-migration database backup"), 0u);
  EXPECT_EQ(log.count("Incremental auto-vacuum"), 0u);

  // The database and its side files are the owner's only.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((db_path().string() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

TEST(DatabaseOpen, SecondOpenChangesNothing) {
  TempHome home;
  std::vector<std::string> first;
  {
    Database db = Database::init(db_path());
    auto conn = db.lock_conn();
    exec(conn, "UPDATE proxy_config SET max_retries = 9 WHERE app_type = 'codex'");
    exec(conn, "UPDATE model_pricing SET input_cost_per_million = '1.30' WHERE model_id = 'gpt-5'");
    first = dump(conn);
  }
  Database db = Database::init(db_path());
  auto conn = db.lock_conn();
  EXPECT_EQ(dump(conn), first);
}

TEST(DatabaseOpen, NewerVersionIsRefusedAndLeftUntouched) {
  TempHome home;
  std::filesystem::create_directories(db_path().parent_path());
  {
    Connection c = Connection::open(db_path().string());
    exec(c, "CREATE TABLE keep (x TEXT); INSERT INTO keep VALUES ('data'); PRAGMA user_version = 31;");
  }
  const std::string before = vellmar::testing::read_file(db_path());

  EXPECT_EQ(probe_database_version(db_path()), std::make_pair(true, 31));
  try {
    Database::init(db_path());
    FAIL() << "expected a refusal";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
    EXPECT_EQ(e.text(), "数据库版本过新（31），当前应用仅支持 30，请升级应用后再尝试。");
  }
  EXPECT_EQ(vellmar::testing::read_file(db_path()), before);

  // The migration run itself refuses it the same way and leaves it as it was.
  Connection c = Connection::open(db_path().string());
  auto dumped = dump(c);
  try {
    apply_schema_migrations(c, {});
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "数据库版本过新（31），当前应用仅支持 30，请升级应用后再尝试。");
  }
  EXPECT_EQ(dump(c), dumped);
  EXPECT_EQ(sqlite3_get_autocommit(c), 1);
}

TEST(DatabaseOpen, ProbeOfMissingFileAndNegativeVersion) {
  TempDir dir;
  EXPECT_EQ(probe_database_version(dir / "none.db"), std::make_pair(false, 0));
  Connection c = memory_db();
  exec(c, "PRAGMA user_version = -1;");
  try {
    apply_schema_migrations(c, {});
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "未知的数据库版本 -1，无法迁移到 30");
  }
  EXPECT_THROW(set_user_version(c, -2), AppError);
}

TEST(DatabaseOpen, OlderFileGetsSnapshotAndIncrementalVacuumRebuild) {
  TempHome home;
  std::filesystem::create_directories(db_path().parent_path());
  {
    Connection c = Connection::open(db_path().string());
    exec(c, "PRAGMA auto_vacuum = NONE; CREATE TABLE providers (id TEXT NOT NULL, app_type TEXT NOT NULL, "
            "name TEXT NOT NULL, settings_config TEXT NOT NULL, meta TEXT NOT NULL DEFAULT '{}', "
            "PRIMARY KEY (id, app_type));"
            "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('p1', 'claude', 'P', '{}');"
            "PRAGMA user_version = 12;");
  }
  int snapshots = 0;
  LogCapture log;
  {
    Database db = Database::init(db_path(), {.safety_snapshot = [&](const Database&) { ++snapshots; }});
    auto conn = db.lock_conn();
    EXPECT_EQ(q_int(conn, "PRAGMA user_version"), 30);
    EXPECT_EQ(q_int(conn, "PRAGMA auto_vacuum"), 2);
    EXPECT_EQ(q_text(conn, "SELECT name || meta FROM providers"), "P{}");
  }
  EXPECT_EQ(snapshots, 2);  // before migrating and before the rebuild
  EXPECT_EQ(log.count("Creating pre-migration database backup (v12 → v30)"), 1u);
  EXPECT_EQ(log.count("Detected auto_vacuum=0, rebuilding database to enable incremental vacuum"), 1u);
  EXPECT_EQ(log.count("Incremental auto-vacuum enabled after database rebuild"), 1u);
}

TEST(DatabaseOpen, FailingSnapshotsOnlyWarn) {
  TempHome home;
  std::filesystem::create_directories(db_path().parent_path());
  {
    Connection c = Connection::open(db_path().string());
    exec(c, "PRAGMA auto_vacuum = NONE; CREATE TABLE t (x); PRAGMA user_version = 5;");
  }
  LogCapture log;
  {
    Database db =
        Database::init(db_path(), {.safety_snapshot = [](const Database&) { throw AppError::database("disk full"); }});
    auto conn = db.lock_conn();
    EXPECT_EQ(q_int(conn, "PRAGMA user_version"), 30);
    // Without its snapshot the rebuild is not attempted.
    EXPECT_EQ(q_int(conn, "PRAGMA auto_vacuum"), 0);
  }
  EXPECT_EQ(log.count("Pre-migration backup failed, continuing migration: 数据库错误: disk full"), 1u);
  EXPECT_EQ(log.count("Failed to ensure incremental auto-vacuum: 数据库错误: disk full"), 1u);
}

TEST(DatabaseOpen, EmptinessChecksAndCheckpoint) {
  TempHome home;
  Database db = Database::init(db_path());
  EXPECT_TRUE(McpServerTable(db).is_mcp_servers_empty());
  EXPECT_TRUE(PromptTable(db).is_prompts_empty());
  {
    auto conn = db.lock_conn();
    exec(conn, "INSERT INTO prompts (id, app_type, name, content) VALUES ('a', 'claude', 'n', 'c')");
  }
  EXPECT_FALSE(PromptTable(db).is_prompts_empty());
  db.checkpoint_wal();
  EXPECT_EQ(std::filesystem::file_size(db_path().string() + "-wal"), 0u);

  // A reader on another connection keeps the log busy.
  {
    auto conn = db.lock_conn();
    exec(conn, "INSERT INTO prompts (id, app_type, name, content) VALUES ('b', 'claude', 'n', 'c')");
  }
  Connection other = Connection::open(db_path().string());
  exec(other, "PRAGMA busy_timeout = 0; BEGIN; SELECT COUNT(*) FROM prompts;");
  Statement hold(other, "SELECT * FROM prompts");
  ASSERT_TRUE(hold.step());
  {
    auto conn = db.lock_conn();
    exec(conn, "PRAGMA busy_timeout = 50;");
  }
  try {
    db.checkpoint_wal();
    FAIL() << "expected a busy checkpoint";
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "WAL checkpoint is busy");
  }
}

}  // namespace
}  // namespace vellmar::database
