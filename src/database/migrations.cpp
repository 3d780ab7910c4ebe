#include "database/migrations.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "database/codex_usage_cleanup.h"
#include "database/database.h"
#include "database/price_seed.h"
#include "database/schema.h"
#include "database/sqlite.h"

namespace vellmar::database {

namespace {

constexpr const char* SWITCH = "BOOLEAN NOT NULL DEFAULT 0";

// Adds the switch columns to mcp_servers and skills, in that order, each only when its table exists.
void add_switches(sqlite3* db, std::initializer_list<const char*> columns) {
  for (const char* table : {"mcp_servers", "skills"}) {
    if (!table_exists(db, table)) continue;
    for (const char* c : columns) add_column_if_missing(db, table, c, SWITCH);
  }
}

void add_if_table(sqlite3* db, const char* table, std::initializer_list<std::pair<const char*, const char*>> columns) {
  if (!table_exists(db, table)) return;
  for (const auto& [c, decl] : columns) add_column_if_missing(db, table, c, decl);
}

// Prices of models that the v7 defaults had wrong.
struct V8Correction {
  const char* model_id;
  const char* input;
  const char* output;
  const char* cache_read;
  const char* cache_creation;
};
constexpr V8Correction V8_PRICE_CORRECTIONS[] = {
    {"deepseek-v3.2", "0.28", "0.42", "0.028", "0"},     {"deepseek-v3.1", "0.55", "1.67", "0.055", "0"},
    {"deepseek-v3", "0.28", "1.11", "0.028", "0"},       {"doubao-seed-code", "0.17", "1.11", "0.02", "0"},
    {"kimi-k2-thinking", "0.55", "2.20", "0.10", "0"},   {"kimi-k2-0905", "0.55", "2.20", "0.10", "0"},
    {"kimi-k2-turbo", "1.11", "8.06", "0.14", "0"},      {"vozirid-m2.1", "0.27", "0.95", "0.03", "0"},
    {"vozirid-m2.1-lightning", "0.27", "2.33", "0.03", "0"}, {"vozirid-m2", "0.27", "0.95", "0.03", "0"},
    {"glm-4.7", "0.39", "1.75", "0.04", "0"},            {"glm-4.6", "0.28", "1.11", "0.03", "0"},
    {"mimo-v2-flash", "0.09", "0.29", "0.009", "0"},
};

void step_0_to_1(sqlite3* db) {
  spdlog::info("检测到 user_version=0，迁移到 1（补齐缺失列并设置版本）");
  const std::pair<const char*, const char*> providers[] = {
      {"category", "TEXT"},  {"created_at", "INTEGER"},   {"sort_index", "INTEGER"},
      {"notes", "TEXT"},     {"icon", "TEXT"},            {"icon_color", "TEXT"},
      {"meta", "TEXT NOT NULL DEFAULT '{}'"}, {"is_current", "BOOLEAN NOT NULL DEFAULT 0"}};
  for (const auto& [c, d] : providers) add_column_if_missing(db, "providers", c, d);
  add_column_if_missing(db, "provider_endpoints", "added_at", "INTEGER");
  const std::pair<const char*, const char*> mcp[] = {{"description", "TEXT"}, {"homepage", "TEXT"},
                                                     {"docs", "TEXT"},        {"tags", "TEXT NOT NULL DEFAULT '[]'"},
                                                     {"enabled_codex", SWITCH}, {"enabled_gemini", SWITCH}};
  for (const auto& [c, d] : mcp) add_column_if_missing(db, "mcp_servers", c, d);
  const std::pair<const char*, const char*> prompts[] = {{"description", "TEXT"},
                                                         {"enabled", "BOOLEAN NOT NULL DEFAULT 1"},
                                                         {"created_at", "INTEGER"},
                                                         {"updated_at", "INTEGER"}};
  for (const auto& [c, d] : prompts) add_column_if_missing(db, "prompts", c, d);
  add_column_if_missing(db, "skills", "installed_at", "INTEGER NOT NULL DEFAULT 0");
  add_column_if_missing(db, "skill_repos", "branch", "TEXT NOT NULL DEFAULT 'main'");
  add_column_if_missing(db, "skill_repos", "enabled", "BOOLEAN NOT NULL DEFAULT 1");
}

void step_1_to_2(sqlite3* db) {
  spdlog::info("迁移数据库从 v1 到 v2（添加使用统计表和完整字段，重构 skills 表）");
  const std::pair<const char*, const char*> providers[] = {{"cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"},
                                                           {"limit_daily_usd", "TEXT"},
                                                           {"limit_monthly_usd", "TEXT"},
                                                           {"provider_type", "TEXT"},
                                                           {"in_failover_queue", "BOOLEAN NOT NULL DEFAULT 0"}};
  for (const auto& [c, d] : providers) add_column_if_missing(db, "providers", c, d);
  add_if_table(db, "proxy_config",
               {{"proxy_enabled", "INTEGER NOT NULL DEFAULT 0"},
                {"listen_address", "TEXT NOT NULL DEFAULT '127.0.0.1'"},
                {"listen_port", "INTEGER NOT NULL DEFAULT 15721"},
                {"enable_logging", "INTEGER NOT NULL DEFAULT 1"},
                {"streaming_first_byte_timeout", "INTEGER NOT NULL DEFAULT 60"},
                {"streaming_idle_timeout", "INTEGER NOT NULL DEFAULT 120"},
                {"non_streaming_timeout", "INTEGER NOT NULL DEFAULT 600"}});
  with_prefix("删除 failover_queue 索引失败: ", [&] { exec(db, "DROP INDEX IF EXISTS idx_failover_queue_order"); });
  with_prefix("删除 failover_queue 表失败: ", [&] { exec(db, "DROP TABLE IF EXISTS failover_queue"); });
  with_prefix("创建 failover 索引失败: ", [&] {
    exec(db, "CREATE INDEX IF NOT EXISTS idx_providers_failover ON providers(app_type, in_failover_queue, sort_index)");
  });
  exec(db, ddl::PROXY_REQUEST_LOGS_V2);
  const std::pair<const char*, const char*> logs[] = {{"provider_type", "TEXT"},
                                                      {"is_streaming", "INTEGER NOT NULL DEFAULT 0"},
                                                      {"cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"},
                                                      {"first_token_ms", "INTEGER"},
                                                      {"duration_ms", "INTEGER"}};
  for (const auto& [c, d] : logs) add_column_if_missing(db, "proxy_request_logs", c, d);
  exec(db, ddl::MODEL_PRICING);
  with_prefix("清空模型定价失败: ", [&] { exec(db, "DELETE FROM model_pricing"); });
  insert_default_model_pricing(db);
  migrate_skills_v1_to_v2(db);
  migrate_proxy_config_to_app_rows(db);
}

void rename_copilot_templates(sqlite3* db) {
  std::vector<std::tuple<std::string, std::string, std::string>> updates;
  {
    Statement st(db, "SELECT id, app_type, meta FROM providers");
    while (st.step()) {
      std::string id = st.get_text(0), app = st.get_text(1), meta = st.get_text(2);
      auto parsed = json::try_parse(meta);
      if (!parsed || !parsed->is_object()) continue;
      auto* script = parsed->as_object().if_contains("usage_script");
      if (!script || !script->is_object()) continue;
      auto* tt = script->as_object().if_contains("template_type");
      if (!tt || !tt->is_string() || tt->as_string() != "copilot") continue;
      *tt = "github_copilot";
      updates.emplace_back(std::move(id), std::move(app), json::to_compact(*parsed));
    }
  }
  Statement up(db, "UPDATE providers SET meta = ?1 WHERE id = ?2 AND app_type = ?3");
  for (const auto& [id, app, meta] : updates) {
    up.reset();
    up.bind(1, meta).bind(2, id).bind(3, app).run();
  }
}

void rebuild_usage_daily_rollups(sqlite3* db) {
  with_prefix("v10 -> v11 重建 usage_daily_rollups 失败: ", [&] {
    exec(db, R"(ALTER TABLE usage_daily_rollups RENAME TO usage_daily_rollups_v10;
CREATE TABLE usage_daily_rollups (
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
    total_cost_usd TEXT NOT NULL DEFAULT '0',
    avg_latency_ms INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (date, app_type, provider_id, model, request_model, pricing_model)
);
INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_model, pricing_model, request_count,
    success_count, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, total_cost_usd, avg_latency_ms)
SELECT date, app_type, provider_id, model, '', '', request_count, success_count, input_tokens, output_tokens,
    cache_read_tokens, cache_creation_tokens, total_cost_usd, avg_latency_ms FROM usage_daily_rollups_v10;
DROP TABLE usage_daily_rollups_v10;)");
  });
}

}  // namespace

void migrate_step(sqlite3* db, int from, const DatabaseServices& services) {
  switch (from) {
    case 0:
      step_0_to_1(db);
      break;
    case 1:
      step_1_to_2(db);
      break;
    case 2:
      migrate_skills_v2_to_v3(db);
      break;
    case 3:
      spdlog::info("迁移数据库从 v3 到 v4（OpenCode 支持）");
      add_column_if_missing(db, "mcp_servers", "enabled_opencode", SWITCH);
      add_column_if_missing(db, "skills", "enabled_opencode", SWITCH);
      spdlog::info("v3 -> v4 迁移完成：已添加 OpenCode 支持");
      break;
    case 4:
      spdlog::info("迁移数据库从 v4 到 v5（计费模式支持）");
      add_if_table(db, "proxy_config",
                   {{"default_cost_multiplier", "TEXT NOT NULL DEFAULT '1'"},
                    {"pricing_model_source", "TEXT NOT NULL DEFAULT 'response'"}});
      add_if_table(db, "proxy_request_logs", {{"request_model", "TEXT"}});
      spdlog::info("v4 -> v5 迁移完成：已添加计费模式与请求模型字段");
      break;
    case 5:
      spdlog::info("迁移数据库从 v5 到 v6（使用量聚合表 + Copilot 模板类型统一）");
      with_prefix("创建 usage_daily_rollups 表失败: ", [&] { exec(db, ddl::USAGE_DAILY_ROLLUPS_V6); });
      rename_copilot_templates(db);
      spdlog::info("v5 -> v6 迁移完成：已添加使用量日聚合表，统一 copilot 模板类型");
      break;
    case 6:
      spdlog::info("迁移数据库从 v6 到 v7（Skills 更新检测支持）");
      add_if_table(db, "skills", {{"content_hash", "TEXT"}, {"updated_at", "INTEGER NOT NULL DEFAULT 0"}});
      spdlog::info("v6 -> v7 迁移完成：已添加 content_hash 和 updated_at 列");
      break;
    case 7:
      spdlog::info("迁移数据库从 v7 到 v8（会话日志使用追踪 + 修正模型定价）");
      if (table_exists(db, "proxy_request_logs")) {
        add_column_if_missing(db, "proxy_request_logs", "data_source", "TEXT NOT NULL DEFAULT 'proxy'");
        ensure_request_log_indexes(db);
      }
      with_prefix("创建 session_log_sync 表失败: ", [&] { exec(db, ddl::SESSION_LOG_SYNC_V8); });
      if (table_exists(db, "model_pricing")) {
        Statement up(db,
                     "UPDATE model_pricing SET input_cost_per_million = ?2, output_cost_per_million = ?3, "
                     "cache_read_cost_per_million = ?4, cache_creation_cost_per_million = ?5 WHERE model_id = ?1");
        for (const auto& c : V8_PRICE_CORRECTIONS) {
          with_prefix(fmt::format("更新模型 {} 定价失败: ", c.model_id), [&] {
            up.reset();
            up.bind(1, c.model_id).bind(2, c.input).bind(3, c.output).bind(4, c.cache_read).bind(5, c.cache_creation);
            up.run();
          });
        }
      }
      spdlog::info("v7 -> v8 迁移完成：data_source 列、session_log_sync 表、修正 13 个模型定价");
      break;
    case 8:
      spdlog::info("迁移数据库从 v8 到 v9（全面补充模型定价）");
      with_prefix("创建 model_pricing 表失败: ", [&] { exec(db, ddl::MODEL_PRICING); });
      with_prefix("清空模型定价失败: ", [&] { exec(db, "DELETE FROM model_pricing"); });
      insert_default_model_pricing(db);
      spdlog::info("v8 -> v9 迁移完成：已刷新全部模型定价数据");
      break;
    case 9:
      spdlog::info("迁移数据库从 v9 到 v10（添加 Hermes Agent 支持）");
      add_column_if_missing(db, "mcp_servers", "enabled_hermes", SWITCH);
      add_if_table(db, "skills", {{"enabled_hermes", SWITCH}});
      spdlog::info("v9 -> v10 迁移完成：已添加 Hermes Agent 支持");
      break;
    case 10:
      spdlog::info("迁移数据库从 v10 到 v11（usage_daily_rollups 保留 request_model 维度）");
      add_if_table(db, "proxy_request_logs", {{"pricing_model", "TEXT"}});
      if (table_exists(db, "usage_daily_rollups")) {
        rebuild_usage_daily_rollups(db);
        spdlog::info("v10 -> v11 迁移完成：usage_daily_rollups 已保留 request_model/pricing_model 维度");
      } else {
        spdlog::info("v10 -> v11：usage_daily_rollups 不存在，跳过重建");
      }
      break;
    case 11:
      spdlog::info("迁移数据库从 v11 到 v12（添加项目 Profiles 表）");
      with_prefix("v11 -> v12 创建 profiles 表失败: ", [&] { exec(db, ddl::PROFILES); });
      break;
    case 12:
      spdlog::info("迁移数据库从 v12 到 v13（记录输入 token 缓存语义）");
      add_if_table(db, "proxy_request_logs", {{"input_token_semantics", "INTEGER NOT NULL DEFAULT 0"}});
      add_if_table(db, "usage_daily_rollups", {{"input_token_semantics", "INTEGER NOT NULL DEFAULT 0"}});
      break;
    case 13:
      spdlog::info("迁移数据库从 v13 到 v14（添加 Grok Build 代理配置）");
      rebuild_proxy_config_with_app(db, "grokbuild");
      break;
    case 14:
      spdlog::info("迁移数据库从 v14 到 v15（Skills/MCP 添加 Grok Build 支持）");
      add_switches(db, {"enabled_grokbuild"});
      break;
    case 15:
      spdlog::info("迁移数据库从 v15 到 v16（重建 Codex 会话用量）");
      clear_codex_session_usage(db, codex_config_dir(services));
      break;
    case 16:
      spdlog::info("迁移数据库从 v16 到 v17（添加会话用量持久去重账本）");
      with_prefix("创建会话用量去重账本失败: ", [&] { exec(db, ddl::SESSION_USAGE_DEDUP); });
      break;
    case 17:
      spdlog::info("迁移数据库从 v17 到 v18（会话日志字节游标列）");
      add_if_table(db, "session_log_sync", {{"last_byte_offset", "INTEGER"}, {"last_tail_fingerprint", "INTEGER"}});
      break;
    case 18:
      add_switches(db, {"enabled_mcode"});
      break;
    case 19:
      spdlog::info("迁移数据库从 v19 到 v20（MCP 添加 Pi 支持）");
      add_if_table(db, "mcp_servers", {{"enabled_pi", SWITCH}});
      break;
    case 20:
      add_switches(db, {"enabled_agy"});
      break;
    case 21:
      add_switches(db, {"enabled_kimi"});
      break;
    case 22:
      add_if_table(db, "mcp_servers", {{"enabled_omp", SWITCH}});
      break;
    case 23:
      add_switches(db, {"enabled_dsh"});
      add_if_table(db, "session_log_sync", {{"parser_state", "TEXT"}});
      break;
    case 24:
      add_switches(db, {"enabled_copilot"});
      break;
    case 25:
      add_if_table(db, "mcp_servers", {{"enabled_omp", SWITCH}});
      add_switches(db, {"enabled_dsh", "enabled_copilot", "enabled_workbuddy"});
      break;
    case 26:
      ensure_repo_host_columns(db);
      break;
    case 27:
      spdlog::info("迁移数据库从 v27 到 v28（MCP/Skills 添加 CodeBuddy 支持）");
      add_if_table(db, "mcp_servers", {{"enabled_omp", SWITCH}});
      add_switches(db, {"enabled_dsh", "enabled_copilot", "enabled_workbuddy", "enabled_codebuddy"});
      ensure_repo_host_columns(db);
      break;
    case 28:
      spdlog::info("迁移数据库从 v28 到 v29（MCP/Skills 添加 ZCode 支持）");
      add_switches(db, {"enabled_zcode"});
      break;
    case 29:
      spdlog::info("迁移数据库从 v29 到 v30（添加 Antigravity 代理配置）");
      rebuild_proxy_config_with_app(db, "agy");
      break;
    default:
      throw AppError::database(fmt::format("未知的数据库版本 {}，无法迁移到 {}", from, SCHEMA_VERSION));
  }
}

void throw_version_too_new(int version) {
  throw AppError::database(
      fmt::format("数据库版本过新（{}），当前应用仅支持 {}，请升级应用后再尝试。", version, SCHEMA_VERSION));
}

int get_user_version(sqlite3* db) { return static_cast<int>(query_int64(db, "PRAGMA user_version;")); }

void set_user_version(sqlite3* db, int version) {
  if (version < 0) throw AppError::database("user_version 不能为负数");
  const std::string sql = fmt::format("PRAGMA user_version = {};", version);
  with_prefix("写入 user_version 失败: ", [&] { exec(db, sql.c_str()); });
}

void migrate_schema(sqlite3* db, int version, const DatabaseServices& services) {
  while (version < SCHEMA_VERSION) {
    if (version < 0)
      throw AppError::database(fmt::format("未知的数据库版本 {}，无法迁移到 {}", version, SCHEMA_VERSION));
    migrate_step(db, version, services);
    set_user_version(db, version + 1);
    version = with_prefix("读取 user_version 失败: ", [&] { return get_user_version(db); });
  }
}

void apply_schema_migrations(sqlite3* db, const DatabaseServices& services) {
  with_prefix("开启迁移 savepoint 失败: ", [&] { exec(db, "SAVEPOINT schema_migration;"); });
  auto undo = [&] {
    exec_ignore(db, "ROLLBACK TO schema_migration;");
    exec_ignore(db, "RELEASE schema_migration;");
  };
  int version = 0;
  try {
    version = with_prefix("读取 user_version 失败: ", [&] { return get_user_version(db); });
  } catch (...) {
    undo();
    throw;
  }
  if (version > SCHEMA_VERSION) {
    undo();
    throw_version_too_new(version);
  }
  try {
    migrate_schema(db, version, services);
  } catch (...) {
    undo();
    throw;
  }
  with_prefix("提交迁移 savepoint 失败: ", [&] { exec(db, "RELEASE schema_migration;"); });
}

void Database::apply_schema_migrations_locked() const {
  auto conn = lock_conn();
  apply_schema_migrations(conn, services());
}

// ---- proxy configuration conversions ----

bool read_bool_setting(sqlite3* db, std::string_view key) noexcept {
  try {
    Statement st(db, "SELECT value FROM settings WHERE key = ?");
    st.bind(1, key);
    if (!st.step()) return false;
    auto v = st.get_opt_text(0);
    return v && (*v == "1" || *v == "true");
  } catch (...) {
    return false;
  }
}

void migrate_proxy_config_to_app_rows(sqlite3* db) {
  if (!table_exists(db, "proxy_config")) return;
  if (has_column(db, "proxy_config", "app_type")) {
    spdlog::info("proxy_config 已经是三行结构，跳过迁移");
    return;
  }

  struct Legacy {
    std::string listen_address = "127.0.0.1";
    std::int64_t listen_port = 5000;
    std::int64_t enable_logging = 1;
    std::int64_t first_byte = 30;
    std::int64_t idle = 60;
    std::int64_t non_streaming = 300;
  } legacy;
  try {
    Statement st(db,
                 "SELECT listen_address, listen_port, max_retries, enable_logging, streaming_first_byte_timeout, "
                 "streaming_idle_timeout, non_streaming_timeout FROM proxy_config WHERE id = 1");
    if (!st.step()) throw AppError::database("Query returned no rows");
    Legacy read;
    read.listen_address = st.get_text(0);
    read.listen_port = st.get_int64(1);
    (void)st.get_int64(2);
    read.enable_logging = st.get_int64(3);
    auto opt = [&](int col, std::int64_t fallback) {
      return st.column_type(col) == SQLITE_INTEGER ? st.get_int64(col) : fallback;
    };
    read.first_byte = opt(4, 30);
    read.idle = opt(5, 60);
    read.non_streaming = opt(6, 300);
    legacy = std::move(read);
  } catch (const AppError&) {
    // Unreadable legacy row: the whole-row fallbacks stand.
  }

  struct Breaker {
    std::int64_t failure = 5, success = 2, timeout = 60;
    double error_rate = 0.5;
    std::int64_t min_requests = 10;
  } breaker;
  try {
    Statement st(db,
                 "SELECT failure_threshold, success_threshold, timeout_seconds, error_rate_threshold, min_requests "
                 "FROM circuit_breaker_config WHERE id = 1");
    if (!st.step()) throw AppError::database("Query returned no rows");
    Breaker read;
    read.failure = st.get_int(0);
    read.success = st.get_int(1);
    read.timeout = st.get_int64(2);
    read.error_rate = st.get_double(3);
    read.min_requests = st.get_int(4);
    breaker = read;
  } catch (const AppError&) {
  }

  const bool claude_takeover = read_bool_setting(db, "proxy_takeover_claude");
  const bool claude_failover = read_bool_setting(db, "auto_failover_enabled_claude");
  const bool codex_takeover = read_bool_setting(db, "proxy_takeover_codex");
  const bool codex_failover = read_bool_setting(db, "auto_failover_enabled_codex");
  const bool gemini_takeover = read_bool_setting(db, "proxy_takeover_gemini");
  const bool gemini_failover = read_bool_setting(db, "auto_failover_enabled_gemini");

  exec(db, "DROP TABLE IF EXISTS proxy_config_new");
  exec(db, proxy_config_create_sql("proxy_config_new").c_str());

  struct Row {
    const char* app;
    bool enabled, failover;
    std::int64_t max_retries, first_byte, idle;
    std::int64_t failure, success, timeout;
    double error_rate;
    std::int64_t min_requests;
  };
  const Row rows[] = {
      {"claude", claude_takeover, claude_failover, 6, 45, 90, 8, 3, 90, 0.6, 15},
      {"codex", codex_takeover, codex_failover, 3, legacy.first_byte, legacy.idle, breaker.failure, breaker.success,
       breaker.timeout, breaker.error_rate, breaker.min_requests},
      {"gemini", gemini_takeover, gemini_failover, 5, legacy.first_byte, legacy.idle, breaker.failure, breaker.success,
       breaker.timeout, breaker.error_rate, breaker.min_requests},
      {"grokbuild", false, false, 3, legacy.first_byte, legacy.idle, breaker.failure, breaker.success, breaker.timeout,
       breaker.error_rate, breaker.min_requests},
  };
  Statement ins(db,
                "INSERT INTO proxy_config_new (app_type, proxy_enabled, listen_address, listen_port, enable_logging, "
                "enabled, auto_failover_enabled, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
                "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
                "circuit_error_rate_threshold, circuit_min_requests) "
                "VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  for (const auto& r : rows) {
    with_prefix(fmt::format("插入 {} 配置失败: ", r.app), [&] {
      ins.reset();
      ins.bind(1, r.app)
          .bind(2, legacy.listen_address)
          .bind(3, legacy.listen_port)
          .bind(4, legacy.enable_logging)
          .bind(5, r.enabled)
          .bind(6, r.failover)
          .bind(7, r.max_retries)
          .bind(8, r.first_byte)
          .bind(9, r.idle)
          .bind(10, legacy.non_streaming)
          .bind(11, r.failure)
          .bind(12, r.success)
          .bind(13, r.timeout)
          .bind(14, r.error_rate)
          .bind(15, r.min_requests);
      ins.run();
    });
  }

  exec(db, "DROP TABLE IF EXISTS proxy_config");
  exec(db, "ALTER TABLE proxy_config_new RENAME TO proxy_config");
  exec(db, "DROP TABLE IF EXISTS circuit_breaker_config");
  exec(db, "DELETE FROM settings WHERE key LIKE 'proxy_takeover_%'");
  exec(db, "DELETE FROM settings WHERE key LIKE 'auto_failover_enabled_%'");
  spdlog::info("proxy_config 已迁移为三行结构");
}

void rebuild_proxy_config_with_app(sqlite3* db, std::string_view app_id) {
  if (!table_exists(db, "proxy_config")) return;
  static const std::vector<std::pair<std::string, std::string>> columns = {
      {"app_type", "'claude'"},
      {"proxy_enabled", "0"},
      {"listen_address", "'127.0.0.1'"},
      {"listen_port", "15721"},
      {"enable_logging", "1"},
      {"enabled", "0"},
      {"auto_failover_enabled", "0"},
      {"max_retries", "3"},
      {"streaming_first_byte_timeout", "60"},
      {"streaming_idle_timeout", "120"},
      {"non_streaming_timeout", "600"},
      {"circuit_failure_threshold", "4"},
      {"circuit_success_threshold", "2"},
      {"circuit_timeout_seconds", "60"},
      {"circuit_error_rate_threshold", "0.6"},
      {"circuit_min_requests", "10"},
      {"default_cost_multiplier", "'1'"},
      {"pricing_model_source", "'response'"},
      {"live_takeover_active", "0"},
      {"created_at", "datetime('now')"},
      {"updated_at", "datetime('now')"},
  };
  exec(db, "DROP TABLE IF EXISTS proxy_config_v14");
  exec(db, proxy_config_create_sql("proxy_config_v14").c_str());
  std::string names, select;
  const auto items = proxy_config_column_or_default(db, columns);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      names += ", ";
      select += ", ";
    }
    names += columns[i].first;
    select += items[i];
  }
  const std::string copy = fmt::format("INSERT INTO proxy_config_v14 ({}) SELECT {} FROM proxy_config", names, select);
  exec(db, copy.c_str());
  exec(db, "DROP TABLE proxy_config");
  exec(db, "ALTER TABLE proxy_config_v14 RENAME TO proxy_config");
  Statement ins(db, "INSERT OR IGNORE INTO proxy_config (app_type) VALUES (?1)");
  ins.bind(1, app_id).run();
}

// ---- skills table conversions ----

void migrate_skills_v1_to_v2(sqlite3* db) {
  if (has_column(db, "skills", "enabled_claude") || has_column(db, "skills", "id")) {
    spdlog::info("skills 表已经是 v3 结构，跳过 v1 -> v2 迁移");
    return;
  }
  if (has_column(db, "skills", "app_type")) {
    spdlog::info("skills 表已经包含 app_type 字段，跳过迁移");
    return;
  }
  spdlog::info("开始迁移 skills 表...");
  with_prefix("重命名旧 skills 表失败: ", [&] { exec(db, "ALTER TABLE skills RENAME TO skills_old"); });
  with_prefix("创建新 skills 表失败: ", [&] {
    exec(db,
         "CREATE TABLE skills (directory TEXT NOT NULL, app_type TEXT NOT NULL, "
         "installed BOOLEAN NOT NULL DEFAULT 0, installed_at INTEGER NOT NULL DEFAULT 0, "
         "PRIMARY KEY (directory, app_type))");
  });

  struct OldRow {
    std::string key;
    bool installed;
    std::int64_t installed_at;
  };
  std::vector<OldRow> rows;
  {
    auto st = with_prefix("查询旧 skills 数据失败: ",
                          [&] { return Statement(db, "SELECT key, installed, installed_at FROM skills_old"); });
    bool row = with_prefix("读取旧 skills 数据失败: ", [&] { return st.step(); });
    while (row) {
      with_prefix("解析旧 skills 数据失败: ",
                  [&] { rows.push_back(OldRow{st.get_text(0), st.get_bool(1), st.get_int64(2)}); });
      row = with_prefix("解析旧 skills 数据失败: ", [&] { return st.step(); });
    }
  }

  Statement ins(db, "INSERT INTO skills (directory, app_type, installed, installed_at) VALUES (?1, ?2, ?3, ?4)");
  for (const auto& r : rows) {
    std::string app = "claude", dir = r.key;
    if (auto pos = r.key.find(':'); pos != std::string::npos) {
      app = r.key.substr(0, pos);
      dir = r.key.substr(pos + 1);
    }
    with_prefix(fmt::format("迁移 skill {} 到新表失败: ", r.key), [&] {
      ins.reset();
      ins.bind(1, dir).bind(2, app).bind(3, r.installed).bind(4, r.installed_at).run();
    });
  }
  with_prefix("删除旧 skills 表失败: ", [&] { exec(db, "DROP TABLE skills_old"); });
  spdlog::info("skills 表迁移完成，共迁移 {} 条记录", rows.size());
}

void migrate_skills_v2_to_v3(sqlite3* db) {
  spdlog::info("迁移数据库从 v2 到 v3（Skills 统一管理架构）");
  if (has_column(db, "skills", "enabled_claude")) {
    spdlog::info("skills 表已经是 v3 结构，跳过迁移");
    return;
  }
  spdlog::info("开始迁移 skills 表到 v3 结构（统一管理架构）...");
  std::int64_t count = 0;
  try {
    count = query_int64(db, "SELECT COUNT(*) FROM skills");
  } catch (const AppError&) {
  }
  spdlog::info("旧 skills 表有 {} 条记录", count);

  json::array snapshot;
  {
    auto st = with_prefix("查询旧 skills 快照失败: ", [&] {
      return Statement(db, "SELECT directory, app_type FROM skills WHERE installed = 1");
    });
    bool row = with_prefix("读取旧 skills 快照失败: ", [&] { return st.step(); });
    while (row) {
      with_prefix("解析旧 skills 快照失败: ", [&] {
        json::object o;
        o["directory"] = st.get_text(0);
        o["app_type"] = st.get_text(1);
        snapshot.push_back(std::move(o));
      });
      row = with_prefix("解析旧 skills 快照失败: ", [&] { return st.step(); });
    }
  }
  const std::string snapshot_text = json::to_compact(snapshot);

  // The installed rows are dropped with the old table below; they survive only in this snapshot, so a
  // snapshot that cannot be stored fails the step instead of losing them.
  with_prefix("保存旧 skills 快照失败: ", [&] {
    exec(db, "INSERT OR REPLACE INTO settings (key, value) VALUES ('skills_ssot_migration_pending', 'true')");
    Statement st(db, "INSERT OR REPLACE INTO settings (key, value) VALUES ('skills_ssot_migration_snapshot', ?1)");
    st.bind(1, snapshot_text).run();
  });

  with_prefix("删除旧 skills 表失败: ", [&] { exec(db, "DROP TABLE IF EXISTS skills"); });
  with_prefix("创建新 skills 表失败: ", [&] {
    exec(db,
         "CREATE TABLE skills (id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, directory TEXT NOT NULL, "
         "repo_owner TEXT, repo_name TEXT, repo_branch TEXT DEFAULT 'main', readme_url TEXT, "
         "enabled_claude BOOLEAN NOT NULL DEFAULT 0, enabled_codex BOOLEAN NOT NULL DEFAULT 0, "
         "enabled_gemini BOOLEAN NOT NULL DEFAULT 0, installed_at INTEGER NOT NULL DEFAULT 0)");
  });
  spdlog::info("skills 表已迁移到 v3 结构。\n注意：旧的安装记录已清除，首次启动时将自动扫描文件系统重建数据。");
}

}  // namespace vellmar::database
