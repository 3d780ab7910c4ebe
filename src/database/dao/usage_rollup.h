// Daily roll-ups of old request-log rows (`UsageRollupTable::rollup_and_prune`) and the session dedup
// filter that keeps an imported session-log row from counting a request the proxy already logged
// (`UsageRollupTable::usage_summary`). SQL text here is built only from fixed fragments, aliases that pass
// `check_sql_alias` and integers; no caller value enters it.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace vellmar::database {

class Database;
class Statement;
struct RequestLogSqlPieces;

// The data sources whose rows may duplicate a proxied request, as an SQL list.
inline constexpr std::string_view SESSION_SOURCES_SQL =
    "'session_log', 'codex_session', 'gemini_session', 'opencode_session'";
// Seconds between a proxy row and a session row that still count as the same request.
inline constexpr std::int64_t DEDUP_WINDOW_SECONDS = 600;

// Throws AppError::Database unless `alias` is a plain SQL identifier ([A-Za-z_][A-Za-z0-9_]*).
void check_sql_alias(std::string_view alias);

// The fresh input tokens of a row (cached tokens excluded) whose columns carry `prefix` ("l.", "old.").
std::string app_type_case_sql(std::string_view prefix);

// The model-match condition of a proxy row P and a session row S, from six SQL expressions.
std::string normalized_model_sql(std::string_view p_request_id, std::string_view p_model,
                                 std::string_view p_request_model, std::string_view s_model,
                                 std::string_view s_app, std::string_view s_source);

// True for the rows of alias `alias` that are to be counted: every row but a session-source row that has
// a successful proxy partner (correlated form).
std::string session_dedup_predicate_sql(std::string_view alias);

// The dedup condition for a query over alias `alias` and the time range, on a connection whose lock the
// caller holds: "1 = 1" when no row of the range can be a duplicate, the correlated form when proxy rows
// outnumber session rows, else the set form driven from the proxy rows.
std::string usage_dedup_condition(sqlite3* db, std::string_view alias, std::optional<std::int64_t> start,
                                  std::optional<std::int64_t> end);

// Puts the dedup condition (alias "l") and the fresh-input expression into the request-log SQL pieces,
// so that the request-log pages and the roll-up share one definition.
void add_usage_dedup_pieces(RequestLogSqlPieces& pieces);

// Unix seconds of local midnight starting the day after the local date `days` days before `now`, in
// `zone` (the local zone when null). A midnight skipped by a forward clock change gives 01:00 of that
// day; a repeated one the earlier instant. Throws AppError::Database "rollup cutoff overflow",
// "rollup cutoff next-day overflow" or "rollup cutoff fell into DST gap".
std::int64_t rollup_cutoff(std::chrono::system_clock::time_point now, std::uint32_t days,
                           const date::time_zone* zone = nullptr);

// Services of the usage statistics that the prune calls, carried by the database's services (services.h).
// Empty members are skipped.
struct RollupServices {
  // Fills missing costs of request-log rows, on the held connection.
  std::function<void(sqlite3*)> backfill_missing_costs;
  // Tells the usage views to refresh once.
  std::function<void()> trigger_usage_refresh_once;
};

// `UsageRollupTable::rollup_and_prune` in the shape of the maintenance hook (MaintenanceTasks::rollup_and_prune).
void rollup_and_prune_task(const Database& db, int days);

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class UsageRollupTable {
 public:
  explicit UsageRollupTable(const Database& db) : db_(db) {}

  // Folds request-log rows older than the local-midnight cutoff `days` days back into daily rows and
  // deletes them, under one savepoint; answers the number of rows deleted.
  std::uint64_t rollup_and_prune(std::uint32_t days) const;
  // The condition that leaves out session-log rows duplicating proxied requests, for a query over alias
  // `alias` and the time range.
  std::string usage_summary(std::string_view alias, std::optional<std::int64_t> start,
                            std::optional<std::int64_t> end) const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
