#include "database/request_logs.h"

#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "database/database.h"
#include "database/services.h"
#include "database/sqlite.h"

namespace vellmar::database {

namespace {

void default_usage_filters(sqlite3* /*db*/, const LogFilters& f, SqlConditions& c) {
  if (f.app_type) {
    // The Claude filter also covers Claude Desktop.
    if (*f.app_type == "claude") c.add("l.app_type IN ('claude', 'claude-desktop')");
    else c.add("l.app_type = ?", *f.app_type);
  }
  if (f.provider_name) c.add(provider_name_sql() + " = ?", *f.provider_name);
  if (f.model) c.add("l.model = ?", *f.model);
}

// A value of the key: "-" when absent, else "+" and the value with "\" and "|" escaped.
void key_part(std::string& out, const std::optional<std::string>& v) {
  if (!v) {
    out += "-";
    return;
  }
  out += "+";
  for (char c : *v) {
    if (c == '\\' || c == '|') out.push_back('\\');
    out.push_back(c);
  }
}

void bind_params(Statement& st, const std::vector<SqlParam>& params) {
  int i = 1;
  for (const auto& p : params) {
    if (const auto* n = std::get_if<std::int64_t>(&p)) st.bind(i++, *n);
    else st.bind(i++, std::get<std::string>(p));
  }
}

std::string text_or_empty(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string();
}
std::optional<std::string> opt_text(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  return text_or_empty(st, col);
}
std::optional<std::int64_t> opt_int(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(st, col);
}

RequestLogRow map_row(sqlite3_stmt* st) {
  RequestLogRow r;
  int c = 0;
  r.request_id = text_or_empty(st, c++);
  r.provider_id = text_or_empty(st, c++);
  r.provider_name = text_or_empty(st, c++);
  r.app_type = text_or_empty(st, c++);
  r.model = text_or_empty(st, c++);
  r.request_model = opt_text(st, c++);
  r.cost_multiplier = text_or_empty(st, c++);
  r.input_tokens = sqlite3_column_int64(st, c++);
  r.output_tokens = sqlite3_column_int64(st, c++);
  r.cache_read_tokens = sqlite3_column_int64(st, c++);
  r.cache_creation_tokens = sqlite3_column_int64(st, c++);
  r.input_cost_usd = text_or_empty(st, c++);
  r.output_cost_usd = text_or_empty(st, c++);
  r.cache_read_cost_usd = text_or_empty(st, c++);
  r.cache_creation_cost_usd = text_or_empty(st, c++);
  r.total_cost_usd = text_or_empty(st, c++);
  r.is_streaming = sqlite3_column_int64(st, c++) != 0;
  r.latency_ms = sqlite3_column_int64(st, c++);
  r.first_token_ms = opt_int(st, c++);
  r.duration_ms = opt_int(st, c++);
  r.status_code = sqlite3_column_int64(st, c++);
  r.error_message = opt_text(st, c++);
  r.created_at = sqlite3_column_int64(st, c++);
  r.data_source = opt_text(st, c++);
  r.pricing_model = opt_text(st, c++);
  r.input_token_semantics = sqlite3_column_int64(st, c++);
  r.fresh_input_tokens = sqlite3_column_int64(st, c++);
  return r;
}

}  // namespace

std::string SqlConditions::where_clause() const {
  if (conditions.empty()) return {};
  std::string out = "WHERE ";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i) out += " AND ";
    out += conditions[i];
  }
  return out;
}

std::string provider_name_sql() {
  return "COALESCE(p.name, CASE l.provider_id"
         " WHEN '_session' THEN 'Claude (Session)'"
         " WHEN '_codex_session' THEN 'Codex (Session)'"
         " WHEN '_gemini_session' THEN 'Gemini (Session)'"
         " WHEN '_opencode_session' THEN 'OpenCode (Session)'"
         " WHEN '_grok_session' THEN 'Grok Build (Session)'"
         " WHEN '_agy_session' THEN 'Antigravity (Session)'"
         " WHEN '_kimi_session' THEN 'Kimi Code (Session)'"
         " WHEN '_copilot_session' THEN 'Copilot CLI (Session)'"
         " WHEN '_workbuddy_session' THEN 'WorkBuddy (Session)'"
         " WHEN '_codebuddy_session' THEN 'CodeBuddy (Session)'"
         " WHEN '_dsh_session' THEN 'DeepSeek Harness (Session)'"
         " WHEN '_dsh_account_session' THEN 'DeepSeek Harness (OAuth)'"
         " WHEN '_mcode_session' THEN 'VoziRid Code (Session)'"
         " WHEN '_pi_session' THEN 'Pi (Session)'"
         " WHEN '_zcode_session' THEN 'ZCode (Session)'"
         " WHEN '_omp_session' THEN 'Oh My Pi (Session)'"
         " ELSE l.provider_id END)";
}

std::string request_log_filter_key(const LogFilters& f) {
  std::string out;
  key_part(out, f.app_type);
  out += "|";
  key_part(out, f.provider_name);
  out += "|";
  key_part(out, f.model);
  out += "|";
  key_part(out, f.status_code ? std::optional<std::string>(std::to_string(*f.status_code)) : std::nullopt);
  out += "|";
  key_part(out, f.start_date ? std::optional<std::string>(std::to_string(*f.start_date)) : std::nullopt);
  return out;
}

std::int64_t read_total_changes(sqlite3* db) { return query_int64(db, "SELECT total_changes()"); }

std::optional<std::uint32_t> check_request_log_count_cache(const RequestLogCountCache* cache, sqlite3* db,
                                                           const LogFilters& filters) {
  if (!cache) return std::nullopt;
  if (request_log_filter_key(filters) != cache->filter_key) return std::nullopt;
  if (read_total_changes(db) != cache->total_changes) return std::nullopt;
  if (std::chrono::steady_clock::now() - cache->cached_at > REQUEST_LOG_COUNT_TTL) return std::nullopt;
  if (!cache->has_end) {
    if (filters.end_date) return std::nullopt;
    return cache->count;
  }
  if (!filters.end_date || *filters.end_date < cache->end) return std::nullopt;
  if (*filters.end_date == cache->end) return cache->count;
  Statement probe(db,
                  "SELECT EXISTS(SELECT 1 FROM proxy_request_logs\n"
                  "WHERE created_at > ?1 AND created_at <= ?2)");
  probe.bind(1, cache->end).bind(2, *filters.end_date);
  if (!probe.step()) throw AppError::database("Query returned no rows");
  if (probe.get_int64(0) != 0) return std::nullopt;
  return cache->count;
}

std::int64_t request_log_page_offset(std::uint32_t page, std::uint32_t page_size) {
  // The product of two 32-bit numbers always fits in 64 unsigned bits; SQLite takes signed 64-bit.
  const std::uint64_t offset = static_cast<std::uint64_t>(page) * page_size;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(offset > max ? max : offset);
}

RequestLogPage query_request_logs(const Database& db, const LogFilters& filters, std::uint32_t page,
                                  std::uint32_t page_size) {
  const RequestLogSqlPieces& pieces = db.services().request_log_sql;
  auto conn = db.lock_conn();

  SqlConditions cond;
  if (pieces.dedup_condition) {
    std::string dedup = pieces.dedup_condition(conn, filters.start_date, filters.end_date);
    if (!dedup.empty()) cond.add(std::move(dedup));
  }
  if (pieces.push_usage_filters) pieces.push_usage_filters(conn, filters, cond);
  else default_usage_filters(conn, filters, cond);
  if (filters.status_code) cond.add("l.status_code = ?", static_cast<std::int64_t>(*filters.status_code));
  if (filters.start_date) cond.add("l.created_at >= ?", *filters.start_date);
  if (filters.end_date) cond.add("l.created_at <= ?", *filters.end_date);
  const std::string where = cond.where_clause();
  const std::string join = "LEFT JOIN providers p ON l.provider_id = p.id AND l.app_type = p.app_type";

  std::uint32_t total = 0;
  {
    auto& slot = db.request_log_count_cache();
    std::lock_guard lock(slot.mutex);
    if (auto cached = check_request_log_count_cache(slot.value.get(), conn, filters)) {
      total = *cached;
    } else {
      Statement count(conn, "SELECT COUNT(*) FROM proxy_request_logs l " + join + " " + where);
      bind_params(count, cond.params);
      if (!count.step()) throw AppError::database("Query returned no rows");
      const std::int64_t n = count.get_int64(0);
      total = n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())
                  ? std::numeric_limits<std::uint32_t>::max()
                  : static_cast<std::uint32_t>(n);
      auto entry = std::make_shared<RequestLogCountCache>();
      entry->has_end = filters.end_date.has_value();
      entry->end = filters.end_date.value_or(0);
      entry->filter_key = request_log_filter_key(filters);
      entry->cached_at = std::chrono::steady_clock::now();
      entry->total_changes = read_total_changes(conn);
      entry->count = total;
      slot.value = std::move(entry);
    }
  }

  std::vector<SqlParam> params = cond.params;
  params.emplace_back(static_cast<std::int64_t>(page_size));
  params.emplace_back(request_log_page_offset(page, page_size));
  const std::string fresh = pieces.fresh_input_tokens_sql.empty() ? "l.input_tokens" : pieces.fresh_input_tokens_sql;
  Statement st(conn,
               "SELECT l.request_id, l.provider_id, " + provider_name_sql() +
                   " as provider_name, l.app_type, l.model, l.request_model, l.cost_multiplier, l.input_tokens, "
                   "l.output_tokens, l.cache_read_tokens, l.cache_creation_tokens, l.input_cost_usd, "
                   "l.output_cost_usd, l.cache_read_cost_usd, l.cache_creation_cost_usd, l.total_cost_usd, "
                   "l.is_streaming, l.latency_ms, l.first_token_ms, l.duration_ms, l.status_code, l.error_message, "
                   "l.created_at, l.data_source, l.pricing_model, l.input_token_semantics, " +
                   fresh + " AS fresh_input_tokens FROM proxy_request_logs l " + join + " " + where +
                   " ORDER BY l.created_at DESC LIMIT ? OFFSET ?");
  bind_params(st, params);
  RequestLogPage result{{}, total, page, page_size};
  while (st.step()) {
    RequestLogRow row = map_row(st.handle());
    if (pieces.backfill_cost) pieces.backfill_cost(conn, row);
    result.data.push_back(std::move(row));
  }
  return result;
}

}  // namespace vellmar::database
