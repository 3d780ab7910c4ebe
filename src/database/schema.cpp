#include "database/schema.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/text.h"
#include "database/migrations.h"
#include "database/sqlite.h"

namespace vellmar::database {

namespace ddl {

const char* const PROXY_REQUEST_LOGS_V2 = R"(CREATE TABLE IF NOT EXISTS proxy_request_logs (
    request_id TEXT PRIMARY KEY,
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    model TEXT NOT NULL,
    request_model TEXT,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    input_token_semantics INTEGER NOT NULL DEFAULT 0,
    input_cost_usd TEXT NOT NULL DEFAULT '0',
    output_cost_usd TEXT NOT NULL DEFAULT '0',
    cache_read_cost_usd TEXT NOT NULL DEFAULT '0',
    cache_creation_cost_usd TEXT NOT NULL DEFAULT '0',
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    latency_ms INTEGER NOT NULL,
    first_token_ms INTEGER,
    duration_ms INTEGER,
    status_code INTEGER NOT NULL,
    error_message TEXT,
    session_id TEXT,
    provider_type TEXT,
    is_streaming INTEGER NOT NULL DEFAULT 0,
    cost_multiplier TEXT NOT NULL DEFAULT '1.0',
    created_at INTEGER NOT NULL
))";

const char* const MODEL_PRICING = R"(CREATE TABLE IF NOT EXISTS model_pricing (
    model_id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    input_cost_per_million TEXT NOT NULL,
    output_cost_per_million TEXT NOT NULL,
    cache_read_cost_per_million TEXT NOT NULL DEFAULT '0',
    cache_creation_cost_per_million TEXT NOT NULL DEFAULT '0'
))";

const char* const USAGE_DAILY_ROLLUPS_V6 = R"(CREATE TABLE IF NOT EXISTS usage_daily_rollups (
    date TEXT NOT NULL,
    app_type TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    model TEXT NOT NULL,
    request_count INTEGER NOT NULL DEFAULT 0,
    success_count INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    avg_latency_ms INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (date, app_type, provider_id, model)
))";

const char* const SESSION_LOG_SYNC_V8 = R"(CREATE TABLE IF NOT EXISTS session_log_sync (
    file_path TEXT PRIMARY KEY,
    last_modified INTEGER NOT NULL,
    last_line_offset INTEGER NOT NULL DEFAULT 0,
    last_synced_at INTEGER NOT NULL
))";

const char* const PROFILES = R"(CREATE TABLE IF NOT EXISTS profiles (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    payload TEXT NOT NULL,
    sort_order INTEGER,
    created_at INTEGER,
    updated_at INTEGER
))";

const char* const SESSION_USAGE_DEDUP = R"(CREATE TABLE IF NOT EXISTS session_usage_dedup (
    data_source TEXT NOT NULL,
    request_id TEXT NOT NULL,
    semantic_id TEXT NOT NULL,
    has_entry_id INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (data_source, request_id)
);
CREATE INDEX IF NOT EXISTS idx_session_usage_dedup_semantic
    ON session_usage_dedup(data_source, semantic_id, has_entry_id);)";

}  // namespace ddl

std::string proxy_config_create_sql(std::string_view name) {
  return fmt::format(R"(CREATE TABLE {} (
    app_type TEXT PRIMARY KEY CHECK (app_type IN ('claude','codex','gemini','grokbuild','agy')),
    proxy_enabled INTEGER NOT NULL DEFAULT 0,
    listen_address TEXT NOT NULL DEFAULT '127.0.0.1',
    listen_port INTEGER NOT NULL DEFAULT 15721,
    enable_logging INTEGER NOT NULL DEFAULT 1,
    enabled INTEGER NOT NULL DEFAULT 0,
    auto_failover_enabled INTEGER NOT NULL DEFAULT 0,
    max_retries INTEGER NOT NULL DEFAULT 3,
    streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60,
    streaming_idle_timeout INTEGER NOT NULL DEFAULT 120,
    non_streaming_timeout INTEGER NOT NULL DEFAULT 600,
    circuit_failure_threshold INTEGER NOT NULL DEFAULT 4,
    circuit_success_threshold INTEGER NOT NULL DEFAULT 2,
    circuit_timeout_seconds INTEGER NOT NULL DEFAULT 60,
    circuit_error_rate_threshold REAL NOT NULL DEFAULT 0.6,
    circuit_min_requests INTEGER NOT NULL DEFAULT 10,
    default_cost_multiplier TEXT NOT NULL DEFAULT '1',
    pricing_model_source TEXT NOT NULL DEFAULT 'response',
    live_takeover_active INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
                     name);
}

namespace {

// Tables of steps 2 (before the default proxy rows) and 4, 6 and 8 of create_tables.
const char* const CREATE_CORE_TABLES = R"(
CREATE TABLE IF NOT EXISTS providers (
    id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    name TEXT NOT NULL,
    settings_config TEXT NOT NULL,
    website_url TEXT,
    category TEXT,
    created_at INTEGER,
    sort_index INTEGER,
    notes TEXT,
    icon TEXT,
    icon_color TEXT,
    meta TEXT NOT NULL DEFAULT '{}',
    is_current BOOLEAN NOT NULL DEFAULT 0,
    in_failover_queue BOOLEAN NOT NULL DEFAULT 0,
    PRIMARY KEY (id, app_type)
);
CREATE TABLE IF NOT EXISTS provider_endpoints (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    url TEXT NOT NULL,
    added_at INTEGER,
    FOREIGN KEY (provider_id, app_type) REFERENCES providers(id, app_type) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS mcp_servers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    server_config TEXT NOT NULL,
    description TEXT,
    homepage TEXT,
    docs TEXT,
    tags TEXT NOT NULL DEFAULT '[]',
    enabled_claude BOOLEAN NOT NULL DEFAULT 0,
    enabled_codex BOOLEAN NOT NULL DEFAULT 0,
    enabled_gemini BOOLEAN NOT NULL DEFAULT 0,
    enabled_grokbuild BOOLEAN NOT NULL DEFAULT 0,
    enabled_opencode BOOLEAN NOT NULL DEFAULT 0,
    enabled_mcode BOOLEAN NOT NULL DEFAULT 0,
    enabled_agy BOOLEAN NOT NULL DEFAULT 0,
    enabled_kimi BOOLEAN NOT NULL DEFAULT 0,
    enabled_dsh BOOLEAN NOT NULL DEFAULT 0,
    enabled_copilot BOOLEAN NOT NULL DEFAULT 0,
    enabled_workbuddy BOOLEAN NOT NULL DEFAULT 0,
    enabled_codebuddy BOOLEAN NOT NULL DEFAULT 0,
    enabled_hermes BOOLEAN NOT NULL DEFAULT 0,
    enabled_pi BOOLEAN NOT NULL DEFAULT 0,
    enabled_omp BOOLEAN NOT NULL DEFAULT 0,
    enabled_zcode BOOLEAN NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS prompts (
    id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    name TEXT NOT NULL,
    content TEXT NOT NULL,
    description TEXT,
    enabled BOOLEAN NOT NULL DEFAULT 1,
    created_at INTEGER,
    updated_at INTEGER,
    PRIMARY KEY (id, app_type)
);
CREATE TABLE IF NOT EXISTS skills (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    directory TEXT NOT NULL,
    repo_owner TEXT,
    repo_name TEXT,
    repo_branch TEXT DEFAULT 'main',
    readme_url TEXT,
    enabled_claude BOOLEAN NOT NULL DEFAULT 0,
    enabled_codex BOOLEAN NOT NULL DEFAULT 0,
    enabled_gemini BOOLEAN NOT NULL DEFAULT 0,
    enabled_grokbuild BOOLEAN NOT NULL DEFAULT 0,
    enabled_opencode BOOLEAN NOT NULL DEFAULT 0,
    enabled_mcode BOOLEAN NOT NULL DEFAULT 0,
    enabled_agy BOOLEAN NOT NULL DEFAULT 0,
    enabled_kimi BOOLEAN NOT NULL DEFAULT 0,
    enabled_dsh BOOLEAN NOT NULL DEFAULT 0,
    enabled_copilot BOOLEAN NOT NULL DEFAULT 0,
    enabled_workbuddy BOOLEAN NOT NULL DEFAULT 0,
    enabled_codebuddy BOOLEAN NOT NULL DEFAULT 0,
    enabled_zcode BOOLEAN NOT NULL DEFAULT 0,
    enabled_hermes BOOLEAN NOT NULL DEFAULT 0,
    installed_at INTEGER NOT NULL DEFAULT 0,
    content_hash TEXT,
    updated_at INTEGER NOT NULL DEFAULT 0,
    repo_host TEXT
);
CREATE TABLE IF NOT EXISTS skill_repos (
    owner TEXT NOT NULL,
    name TEXT NOT NULL,
    branch TEXT NOT NULL DEFAULT 'main',
    enabled BOOLEAN NOT NULL DEFAULT 1,
    host TEXT NOT NULL DEFAULT 'github.com',
    PRIMARY KEY (owner, name)
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS proxy_config (
    app_type TEXT PRIMARY KEY CHECK (app_type IN ('claude','codex','gemini','grokbuild','agy')),
    proxy_enabled INTEGER NOT NULL DEFAULT 0,
    listen_address TEXT NOT NULL DEFAULT '127.0.0.1',
    listen_port INTEGER NOT NULL DEFAULT 15721,
    enable_logging INTEGER NOT NULL DEFAULT 1,
    enabled INTEGER NOT NULL DEFAULT 0,
    auto_failover_enabled INTEGER NOT NULL DEFAULT 0,
    max_retries INTEGER NOT NULL DEFAULT 3,
    streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60,
    streaming_idle_timeout INTEGER NOT NULL DEFAULT 120,
    non_streaming_timeout INTEGER NOT NULL DEFAULT 600,
    circuit_failure_threshold INTEGER NOT NULL DEFAULT 4,
    circuit_success_threshold INTEGER NOT NULL DEFAULT 2,
    circuit_timeout_seconds INTEGER NOT NULL DEFAULT 60,
    circuit_error_rate_threshold REAL NOT NULL DEFAULT 0.6,
    circuit_min_requests INTEGER NOT NULL DEFAULT 10,
    default_cost_multiplier TEXT NOT NULL DEFAULT '1',
    pricing_model_source TEXT NOT NULL DEFAULT 'response',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);)";

const char* const INSERT_DEFAULT_PROXY_ROWS = R"(
INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, streaming_idle_timeout,
    non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds,
    circuit_error_rate_threshold, circuit_min_requests)
VALUES ('claude', 6, 90, 180, 600, 8, 3, 90, 0.7, 15),
       ('codex', 3, 60, 120, 600, 4, 2, 60, 0.6, 10),
       ('gemini', 5, 60, 120, 600, 4, 2, 60, 0.6, 10),
       ('grokbuild', 3, 60, 120, 600, 4, 2, 60, 0.6, 10),
       ('agy', 3, 60, 120, 600, 4, 2, 60, 0.6, 10);)";

const char* const CREATE_LOG_TABLES = R"(
CREATE TABLE IF NOT EXISTS provider_health (
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    is_healthy INTEGER NOT NULL DEFAULT 1,
    consecutive_failures INTEGER NOT NULL DEFAULT 0,
    last_success_at TEXT,
    last_failure_at TEXT,
    last_error TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (provider_id, app_type),
    FOREIGN KEY (provider_id, app_type) REFERENCES providers(id, app_type) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS proxy_request_logs (
    request_id TEXT PRIMARY KEY,
    provider_id TEXT NOT NULL,
    app_type TEXT NOT NULL,
    model TEXT NOT NULL,
    request_model TEXT,
    pricing_model TEXT,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    input_token_semantics INTEGER NOT NULL DEFAULT 0,
    input_cost_usd TEXT NOT NULL DEFAULT '0',
    output_cost_usd TEXT NOT NULL DEFAULT '0',
    cache_read_cost_usd TEXT NOT NULL DEFAULT '0',
    cache_creation_cost_usd TEXT NOT NULL DEFAULT '0',
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    latency_ms INTEGER NOT NULL,
    first_token_ms INTEGER,
    duration_ms INTEGER,
    status_code INTEGER NOT NULL,
    error_message TEXT,
    session_id TEXT,
    provider_type TEXT,
    is_streaming INTEGER NOT NULL DEFAULT 0,
    cost_multiplier TEXT NOT NULL DEFAULT '1.0',
    created_at INTEGER NOT NULL,
    data_source TEXT NOT NULL DEFAULT 'proxy'
);
CREATE INDEX IF NOT EXISTS idx_request_logs_provider ON proxy_request_logs(provider_id, app_type);
CREATE INDEX IF NOT EXISTS idx_request_logs_created_at ON proxy_request_logs(created_at);
CREATE INDEX IF NOT EXISTS idx_request_logs_model ON proxy_request_logs(model);
CREATE INDEX IF NOT EXISTS idx_request_logs_session ON proxy_request_logs(session_id);
CREATE INDEX IF NOT EXISTS idx_request_logs_status ON proxy_request_logs(status_code);)";

const char* const CREATE_DATA_TABLES = R"(
CREATE TABLE IF NOT EXISTS model_pricing (
    model_id TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    input_cost_per_million TEXT NOT NULL,
    output_cost_per_million TEXT NOT NULL,
    cache_read_cost_per_million TEXT NOT NULL DEFAULT '0',
    cache_creation_cost_per_million TEXT NOT NULL DEFAULT '0'
);
CREATE TABLE IF NOT EXISTS stream_check_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider_id TEXT NOT NULL,
    provider_name TEXT NOT NULL,
    app_type TEXT NOT NULL,
    status TEXT NOT NULL,
    success INTEGER NOT NULL,
    message TEXT NOT NULL,
    response_time_ms INTEGER,
    http_status INTEGER,
    model_used TEXT,
    retry_count INTEGER DEFAULT 0,
    tested_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_stream_check_logs_provider ON stream_check_logs(app_type, provider_id, tested_at DESC);
CREATE TABLE IF NOT EXISTS proxy_live_backup (
    app_type TEXT PRIMARY KEY,
    original_config TEXT NOT NULL,
    backed_up_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS usage_daily_rollups (
    date TEXT NOT NULL,
    app_type TEXT NOT NULL,
    provider_id TEXT NOT NULL,
    model TEXT NOT NULL,
    request_model TEXT NOT NULL DEFAULT '',
    pricing_model TEXT NOT NULL DEFAULT '',
    request_count INTEGER NOT NULL DEFAULT 0,
    success_count INTEGER NOT NULL DEFAULT 0,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    cache_read_tokens INTEGER NOT NULL DEFAULT 0,
    cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
    input_token_semantics INTEGER NOT NULL DEFAULT 0,
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    avg_latency_ms INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (date, app_type, provider_id, model, request_model, pricing_model)
);
CREATE TABLE IF NOT EXISTS session_log_sync (
    file_path TEXT PRIMARY KEY,
    last_modified INTEGER NOT NULL,
    last_line_offset INTEGER NOT NULL DEFAULT 0,
    last_synced_at INTEGER NOT NULL,
    last_byte_offset INTEGER,
    last_tail_fingerprint INTEGER
);)";

const char* const PROXY_CONFIG_LATE_COLUMNS[] = {
    "ALTER TABLE proxy_config ADD COLUMN live_takeover_active INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE proxy_config ADD COLUMN proxy_enabled INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE proxy_config ADD COLUMN listen_address TEXT NOT NULL DEFAULT '127.0.0.1'",
    "ALTER TABLE proxy_config ADD COLUMN listen_port INTEGER NOT NULL DEFAULT 15721",
    "ALTER TABLE proxy_config ADD COLUMN enable_logging INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE proxy_config ADD COLUMN streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60",
    "ALTER TABLE proxy_config ADD COLUMN streaming_idle_timeout INTEGER NOT NULL DEFAULT 120",
    "ALTER TABLE proxy_config ADD COLUMN non_streaming_timeout INTEGER NOT NULL DEFAULT 600",
};

void create_tables_body(sqlite3* db) {
  exec(db, CREATE_CORE_TABLES);
  if (has_column(db, "proxy_config", "app_type")) exec(db, INSERT_DEFAULT_PROXY_ROWS);
  exec(db, CREATE_LOG_TABLES);
  ensure_request_log_indexes(db);
  exec(db, CREATE_DATA_TABLES);
  add_column_if_missing(db, "session_log_sync", "parser_state", "TEXT");
  exec(db, ddl::SESSION_USAGE_DEDUP);
  exec(db, ddl::PROFILES);

  // The single profile key of old releases belongs to claude now.
  if (exec_ignore(db,
                  "INSERT OR REPLACE INTO settings (key, value) "
                  "SELECT 'current_profile_id_claude', value FROM settings WHERE key = 'current_profile_id'"))
    exec_ignore(db, "DELETE FROM settings WHERE key = 'current_profile_id'");

  // Columns that older proxy tables lack; SQLite refuses the ones that exist.
  for (const char* sql : PROXY_CONFIG_LATE_COLUMNS) exec_ignore(db, sql);

  if (table_exists(db, "proxy_config") && !has_column(db, "proxy_config", "app_type"))
    migrate_proxy_config_to_app_rows(db);

  add_column_if_missing(db, "providers", "in_failover_queue", "BOOLEAN NOT NULL DEFAULT 0");

  exec_ignore(db, "DROP INDEX IF EXISTS idx_failover_queue_order");
  exec_ignore(db, "DROP TABLE IF EXISTS failover_queue");
  exec_ignore(db,
              "CREATE INDEX IF NOT EXISTS idx_providers_failover ON providers(app_type, in_failover_queue, sort_index)");
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void create_tables(sqlite3* db) {
  constexpr std::string_view sp = "create_tables";
  with_prefix(fmt::format("开启 savepoint {} 失败: ", sp), [&] { exec(db, "SAVEPOINT create_tables;"); });
  try {
    create_tables_body(db);
  } catch (...) {
    exec_ignore(db, "ROLLBACK TO create_tables; RELEASE create_tables;");
    throw;
  }
  with_prefix(fmt::format("提交 savepoint {} 失败: ", sp), [&] { exec(db, "RELEASE create_tables;"); });
}

void validate_identifier(std::string_view name, std::string_view label) {
  if (name.empty()) throw AppError::database(fmt::format("{} 不能为空", label));
  for (char c : name) {
    if (!is_identifier_char(c))
      throw AppError::database(fmt::format("非法{}: {}，仅允许字母、数字和下划线", label, name));
  }
}

bool table_exists(sqlite3* db, std::string_view table) {
  validate_identifier(table, "表名");
  auto st = with_prefix("读取表名失败: ", [&] { return Statement(db, "SELECT name FROM sqlite_master WHERE type='table'"); });
  bool has_row = with_prefix("查询表名失败: ", [&] { return st.step(); });
  while (has_row) {
    std::string name = with_prefix("解析表名失败: ", [&] { return st.get_text(0); });
    if (text::iequals_ascii(name, table)) return true;
    has_row = st.step();
  }
  return false;
}

bool has_column(sqlite3* db, std::string_view table, std::string_view column) {
  validate_identifier(table, "表名");
  validate_identifier(column, "列名");
  const std::string sql = fmt::format("PRAGMA table_info(\"{}\");", table);
  auto st = with_prefix("读取表结构失败: ", [&] { return Statement(db, sql); });
  bool has_row = with_prefix("查询表结构失败: ", [&] { return st.step(); });
  while (has_row) {
    std::string name = with_prefix("读取列名失败: ", [&] { return st.get_text(1); });
    if (text::iequals_ascii(name, column)) return true;
    has_row = st.step();
  }
  return false;
}

bool add_column_if_missing(sqlite3* db, std::string_view table, std::string_view column,
                           std::string_view declaration) {
  validate_identifier(table, "表名");
  validate_identifier(column, "列名");
  if (!table_exists(db, table)) throw AppError::database(fmt::format("表 {} 不存在，无法添加列 {}", table, column));
  if (has_column(db, table, column)) return false;
  const std::string sql = fmt::format("ALTER TABLE \"{}\" ADD COLUMN \"{}\" {};", table, column, declaration);
  with_prefix(fmt::format("为表 {} 添加列 {} 失败: ", table, column), [&] { exec(db, sql.c_str()); });
  spdlog::info("已为表 {} 添加缺失列 {}", table, column);
  return true;
}

void ensure_request_log_indexes(sqlite3* db) {
  if (!table_exists(db, "proxy_request_logs")) return;
  if (has_column(db, "proxy_request_logs", "app_type") && has_column(db, "proxy_request_logs", "created_at")) {
    with_prefix("创建使用量应用时间索引失败: ", [&] {
      exec(db,
           "CREATE INDEX IF NOT EXISTS idx_request_logs_app_created_at "
           "ON proxy_request_logs(app_type, created_at DESC)");
    });
  }
  for (const char* col : {"app_type", "data_source", "input_tokens", "output_tokens", "cache_read_tokens",
                          "created_at", "cache_creation_tokens"}) {
    if (!has_column(db, "proxy_request_logs", col)) return;
  }
  with_prefix("删除旧使用量去重索引失败: ", [&] { exec(db, "DROP INDEX IF EXISTS idx_request_logs_dedup_lookup"); });
  with_prefix("创建使用量去重表达式索引失败: ", [&] {
    exec(db,
         "CREATE INDEX IF NOT EXISTS idx_request_logs_dedup_lookup_expr ON proxy_request_logs("
         "app_type, COALESCE(data_source, 'proxy'), input_tokens, output_tokens, cache_read_tokens, created_at, "
         "cache_creation_tokens)");
  });
}

void ensure_repo_host_columns(sqlite3* db) {
  if (table_exists(db, "skill_repos"))
    add_column_if_missing(db, "skill_repos", "host", fmt::format("TEXT NOT NULL DEFAULT '{}'", DEFAULT_REPO_HOST));
  if (table_exists(db, "skills")) add_column_if_missing(db, "skills", "repo_host", "TEXT");
}

std::vector<std::string> proxy_config_column_or_default(
    sqlite3* db, const std::vector<std::pair<std::string, std::string>>& columns) {
  std::vector<std::string> items;
  items.reserve(columns.size());
  for (const auto& [column, fallback] : columns)
    items.push_back(has_column(db, "proxy_config", column) ? "\"" + column + "\"" : fallback);
  return items;
}

}  // namespace vellmar::database
