#include "database/dao/usage_rollup.h"

#include <date/tz.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <limits>
#include <utility>

#include "database/dao/rows.h"
#include "database/database.h"
#include "database/request_logs.h"
#include "database/services.h"

namespace vellmar::database {

namespace {

std::string source_of(std::string_view alias) { return fmt::format("COALESCE({}.data_source, 'proxy')", alias); }

// The trimmed text after its last "/" (the model without its vendor prefix).
std::string norm(std::string_view e) {
  const std::string t = fmt::format("TRIM({})", e);
  return fmt::format("REPLACE({0}, RTRIM({0}, REPLACE({0}, '/', '')), '')", t);
}

// Conditions 3 to 7 of the duplicate rule between proxy row `p` and session row `s`.
std::string match_conditions(std::string_view p, std::string_view s) {
  const std::string s_source = source_of(s);
  return fmt::format(
      "{p}.status_code >= 200 AND {p}.status_code < 300"
      " AND {p}.input_tokens = {s}.input_tokens AND {p}.output_tokens = {s}.output_tokens"
      " AND {p}.cache_read_tokens = {s}.cache_read_tokens"
      " AND ({p}.cache_creation_tokens = {s}.cache_creation_tokens"
      " OR ({s}.cache_creation_tokens = 0 AND {src} IN ('codex_session', 'gemini_session', 'opencode_session'))"
      " OR ({p}.cache_creation_tokens = 0 AND {p}.input_token_semantics = 0 AND {src} = 'codex_session'))"
      " AND {p}.created_at BETWEEN {s}.created_at - {w} AND {s}.created_at + {w}"
      " AND {model}",
      fmt::arg("p", p), fmt::arg("s", s), fmt::arg("src", s_source), fmt::arg("w", DEDUP_WINDOW_SECONDS),
      fmt::arg("model", normalized_model_sql(fmt::format("{}.request_id", p), fmt::format("{}.model", p),
                                             fmt::format("{}.request_model", p), fmt::format("{}.model", s),
                                             fmt::format("{}.app_type", s), s_source)));
}

}  // namespace

void check_sql_alias(std::string_view alias) {
  bool ok = !alias.empty() && !(alias[0] >= '0' && alias[0] <= '9');
  for (char c : alias)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  if (!ok) throw AppError::database(fmt::format("invalid SQL alias: {}", alias));
}

std::string app_type_case_sql(std::string_view prefix) {
  return fmt::format(
      "(CASE WHEN {p}input_token_semantics = 2 THEN {p}input_tokens"
      " WHEN {p}app_type IN ('codex', 'gemini', 'grokbuild', 'agy') AND {p}input_token_semantics = 1"
      " THEN MAX({p}input_tokens - {p}cache_read_tokens - {p}cache_creation_tokens, 0)"
      " WHEN {p}app_type IN ('codex', 'gemini', 'grokbuild', 'agy') AND {p}input_token_semantics = 0"
      " THEN MAX({p}input_tokens - {p}cache_read_tokens, 0)"
      " ELSE {p}input_tokens END)",
      fmt::arg("p", prefix));
}

std::string normalized_model_sql(std::string_view p_request_id, std::string_view p_model,
                                 std::string_view p_request_model, std::string_view s_model,
                                 std::string_view s_app, std::string_view s_source) {
  const std::string pm = norm(p_model), sm = norm(s_model), prm = norm(p_request_model);
  return fmt::format(
      "(({pm} IS NOT NULL AND {pm} <> '' AND {sm} IS NOT NULL AND {sm} <> '' AND LOWER({pm}) = LOWER({sm}))"
      " OR LOWER(TRIM({p_model})) = 'unknown'"
      " OR LOWER(TRIM({s_model})) = 'unknown'"
      " OR ((({s_app} = 'codex' AND {s_src} = 'codex_session')"
      " OR ({s_app} = 'claude' AND {s_src} = 'session_log' AND {p_id} NOT LIKE 'session:%'))"
      " AND {prm} IS NOT NULL AND {prm} <> '' AND LOWER({prm}) <> 'unknown'"
      " AND {sm} IS NOT NULL AND {sm} <> '' AND LOWER({prm}) = LOWER({sm})))",
      fmt::arg("pm", pm), fmt::arg("sm", sm), fmt::arg("prm", prm), fmt::arg("p_model", p_model),
      fmt::arg("s_model", s_model), fmt::arg("s_app", s_app), fmt::arg("s_src", s_source),
      fmt::arg("p_id", p_request_id));
}

std::string session_dedup_predicate_sql(std::string_view alias) {
  check_sql_alias(alias);
  return fmt::format(
      "NOT ({src} IN ({sources}) AND EXISTS (SELECT 1 FROM proxy_request_logs proxy_dedup"
      " WHERE COALESCE(proxy_dedup.data_source, 'proxy') = 'proxy'"
      " AND proxy_dedup.app_type IN ({x}.app_type, CASE WHEN {x}.app_type = 'claude' THEN 'claude-desktop'"
      " ELSE {x}.app_type END)"
      " AND {match}))",
      fmt::arg("src", source_of(alias)), fmt::arg("sources", SESSION_SOURCES_SQL), fmt::arg("x", alias),
      fmt::arg("match", match_conditions("proxy_dedup", alias)));
}

namespace {

constexpr std::int64_t LOW_UNBOUNDED = -4611686018427387904LL;  // -2^62
constexpr std::int64_t HIGH_UNBOUNDED = 4611686018427387903LL;  // 2^62 - 1

// The range widened by the dedup window on both sides, saturating; unbounded sides at -2^62 / 2^62 - 1.
std::pair<std::int64_t, std::int64_t> widened_range(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t low = !start ? LOW_UNBOUNDED
                                  : (*start < min + DEDUP_WINDOW_SECONDS ? min : *start - DEDUP_WINDOW_SECONDS);
  const std::int64_t high = !end ? HIGH_UNBOUNDED
                                 : (*end > max - DEDUP_WINDOW_SECONDS ? max : *end + DEDUP_WINDOW_SECONDS);
  return {low, high};
}

std::string dedup_probe_sql() {
  return fmt::format(
      "SELECT COALESCE(SUM(CASE WHEN COALESCE(c.data_source, 'proxy') = 'proxy'"
      " AND c.status_code >= 200 AND c.status_code < 300 THEN 1 ELSE 0 END), 0),"
      " COALESCE(SUM(CASE WHEN COALESCE(c.data_source, 'proxy') IN ({}) THEN 1 ELSE 0 END), 0)"
      " FROM proxy_request_logs c WHERE c.created_at BETWEEN ?1 AND ?2",
      SESSION_SOURCES_SQL);
}

// Picks the form from the probe's two counts (successful proxy rows, session-source rows).
std::string dedup_form(Statement& probe, std::string_view alias, std::int64_t low, std::int64_t high) {
  probe.bind(1, low).bind(2, high);
  probe.step();
  const std::int64_t proxy_rows = probe.get_int64(0);
  const std::int64_t session_rows = probe.get_int64(1);
  if (proxy_rows == 0 || session_rows == 0) return "1 = 1";
  if (proxy_rows > session_rows) return session_dedup_predicate_sql(alias);
  return fmt::format(
      "{x}.rowid NOT IN (SELECT dedup_s.rowid FROM proxy_request_logs dedup_p"
      " JOIN proxy_request_logs dedup_s ON dedup_s.app_type IN (dedup_p.app_type,"
      " CASE WHEN dedup_p.app_type = 'claude-desktop' THEN 'claude' ELSE dedup_p.app_type END)"
      " AND {match}"
      " WHERE COALESCE(dedup_p.data_source, 'proxy') = 'proxy'"
      " AND dedup_p.status_code >= 200 AND dedup_p.status_code < 300"
      " AND COALESCE(dedup_s.data_source, 'proxy') IN ({sources})"
      " AND dedup_p.created_at BETWEEN {low} AND {high})",
      fmt::arg("x", alias), fmt::arg("match", match_conditions("dedup_p", "dedup_s")),
      fmt::arg("sources", SESSION_SOURCES_SQL), fmt::arg("low", low), fmt::arg("high", high));
}

}  // namespace

std::string usage_dedup_condition(sqlite3* db, std::string_view alias, std::optional<std::int64_t> start,
                                  std::optional<std::int64_t> end) {
  check_sql_alias(alias);
  auto [low, high] = widened_range(start, end);
  Statement probe(db, dedup_probe_sql());
  return dedup_form(probe, alias, low, high);
}

void add_usage_dedup_pieces(RequestLogSqlPieces& pieces) {
  pieces.dedup_condition = [](sqlite3* db, std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    return usage_dedup_condition(db, "l", start, end);
  };
  pieces.fresh_input_tokens_sql = app_type_case_sql("l.");
}

std::string UsageRollupTable::usage_summary(std::string_view alias, std::optional<std::int64_t> start,
                                            std::optional<std::int64_t> end) const {
  check_sql_alias(alias);
  auto [low, high] = widened_range(start, end);
  auto conn = db_.lock_conn();
  auto probe = conn.prepare_cached(dedup_probe_sql());
  return dedup_form(*probe, alias, low, high);
}

std::int64_t rollup_cutoff(std::chrono::system_clock::time_point now, std::uint32_t days,
                           const date::time_zone* zone) {
  using namespace std::chrono;
  if (zone == nullptr) zone = date::current_zone();
  const std::int64_t now_s = duration_cast<seconds>(now.time_since_epoch()).count();
  std::int64_t back = 0;
  // The calendar of the zone database reaches years -32767..32767; stay well inside it.
  constexpr std::int64_t LIMIT = 365LL * 24 * 3600 * 30000;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(days), std::int64_t{86400}, &back) ||
      __builtin_sub_overflow(now_s, back, &back) || back < -LIMIT || back > LIMIT)
    throw AppError::database("rollup cutoff overflow");
  const date::sys_seconds then{seconds(back)};
  const auto local = zone->to_local(then);
  const auto day = date::floor<date::days>(local);
  if (day.time_since_epoch().count() >= LIMIT / 86400) throw AppError::database("rollup cutoff next-day overflow");
  const date::local_seconds midnight{day + date::days{1}};

  auto resolve = [&](date::local_seconds t) -> std::optional<std::int64_t> {
    const date::local_info info = zone->get_info(t);
    switch (info.result) {
      case date::local_info::unique:
      case date::local_info::ambiguous:  // the earlier of the two instants
        return (t - info.first.offset).time_since_epoch().count();
      default:
        return std::nullopt;
    }
  };
  if (auto at = resolve(midnight)) return *at;
  if (auto at = resolve(midnight + hours{1})) return *at;
  throw AppError::database("rollup cutoff fell into DST gap");
}

void rollup_and_prune_task(const Database& db, int days) {
  UsageRollupTable(db).rollup_and_prune(days < 0 ? 0u : static_cast<std::uint32_t>(days));
}

std::uint64_t UsageRollupTable::rollup_and_prune(std::uint32_t days) const {
  const std::int64_t cutoff = rollup_cutoff(std::chrono::system_clock::now(), days);
  const RollupServices& services = db_.services().rollup;
  std::uint64_t deleted = 0;
  {
    auto conn = db_.lock_conn();
    {
      auto count = conn.prepare_cached("SELECT COUNT(*) FROM proxy_request_logs WHERE created_at < ?1");
      count->bind(1, cutoff);
      count->step();
      if (count->get_int64(0) == 0) return 0;
    }
    if (services.backfill_missing_costs) {
      try {
        services.backfill_missing_costs(conn);
      } catch (const std::exception& e) {
        spdlog::warn("Pre-prune cost backfill failed, pruning anyway: {}", e.what());
      }
    }

    exec(conn, "SAVEPOINT rollup_prune;");
    try {
      with_prefix("Rollup aggregation failed: ", [&] {
        const std::string fresh_old = app_type_case_sql("old.");
        Statement fold(conn, fmt::format(
            "INSERT OR REPLACE INTO usage_daily_rollups (date, app_type, provider_id, model, request_model,\n"
            "  pricing_model, request_count, success_count, input_tokens, output_tokens, cache_read_tokens,\n"
            "  cache_creation_tokens, input_token_semantics, total_cost_usd, avg_latency_ms)\n"
            "SELECT n.d, n.app_type, n.provider_id, n.model, n.request_model, n.pricing_model,\n"
            "  COALESCE(old.request_count, 0) + n.cnt,\n"
            "  COALESCE(old.success_count, 0) + n.succ,\n"
            "  COALESCE({fresh_old}, 0) + n.input,\n"
            "  COALESCE(old.output_tokens, 0) + n.output,\n"
            "  COALESCE(old.cache_read_tokens, 0) + n.cache_read,\n"
            "  COALESCE(old.cache_creation_tokens, 0) + n.cache_creation,\n"
            "  2,\n"
            "  CAST(COALESCE(CAST(old.total_cost_usd AS REAL), 0) + n.cost AS TEXT),\n"
            "  CASE WHEN COALESCE(old.request_count, 0) + n.cnt > 0\n"
            "    THEN CAST((COALESCE(old.avg_latency_ms, 0) * COALESCE(old.request_count, 0) + n.avg_latency * n.cnt)\n"
            "      / (COALESCE(old.request_count, 0) + n.cnt) AS INTEGER)\n"
            "    ELSE 0 END\n"
            "FROM (SELECT date(l.created_at, 'unixepoch', 'localtime') AS d, l.app_type, l.provider_id, l.model,\n"
            "    COALESCE(l.request_model, '') AS request_model, COALESCE(l.pricing_model, '') AS pricing_model,\n"
            "    COUNT(*) AS cnt,\n"
            "    COALESCE(SUM(CASE WHEN l.status_code >= 200 AND l.status_code < 300 THEN 1 ELSE 0 END), 0) AS succ,\n"
            "    COALESCE(SUM({fresh_new}), 0) AS input,\n"
            "    COALESCE(SUM(l.output_tokens), 0) AS output,\n"
            "    COALESCE(SUM(l.cache_read_tokens), 0) AS cache_read,\n"
            "    COALESCE(SUM(l.cache_creation_tokens), 0) AS cache_creation,\n"
            "    COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0) AS cost,\n"
            "    COALESCE(AVG(l.latency_ms), 0) AS avg_latency\n"
            "  FROM proxy_request_logs l\n"
            "  WHERE l.created_at < ?1 AND {dedup}\n"
            "  GROUP BY d, l.app_type, l.provider_id, l.model, COALESCE(l.request_model, ''),\n"
            "    COALESCE(l.pricing_model, '')) n\n"
            "LEFT JOIN usage_daily_rollups old ON old.date = n.d AND old.app_type = n.app_type\n"
            "  AND old.provider_id = n.provider_id AND old.model = n.model\n"
            "  AND old.request_model = n.request_model AND old.pricing_model = n.pricing_model",
            fmt::arg("fresh_old", fresh_old), fmt::arg("fresh_new", app_type_case_sql("l.")),
            fmt::arg("dedup", session_dedup_predicate_sql("l"))));
        fold.bind(1, cutoff).run();
      });
      with_prefix("Recording session dedup tombstones failed: ", [&] {
        Statement tombstones(conn,
                             "INSERT OR IGNORE INTO session_usage_dedup (data_source, request_id, semantic_id, "
                             "has_entry_id)\n"
                             "SELECT 'gemini_session', request_id, request_id, 1 FROM proxy_request_logs\n"
                             "WHERE created_at < ?1 AND data_source = 'gemini_session'");
        tombstones.bind(1, cutoff).run();
      });
      with_prefix("Pruning old logs failed: ", [&] {
        Statement prune(conn, "DELETE FROM proxy_request_logs WHERE created_at < ?1");
        deleted = static_cast<std::uint64_t>(prune.bind(1, cutoff).run());
      });
    } catch (const AppError&) {
      exec_ignore(conn, "ROLLBACK TO rollup_prune;");
      exec_ignore(conn, "RELEASE rollup_prune;");
      throw;
    }
    exec(conn, "RELEASE rollup_prune;");
  }
  if (deleted > 0) {
    spdlog::info("Rolled up and pruned {} proxy_request_logs (retain={}d)", deleted, days);
    if (services.trigger_usage_refresh_once) services.trigger_usage_refresh_once();
  }
  return deleted;
}

}  // namespace vellmar::database
