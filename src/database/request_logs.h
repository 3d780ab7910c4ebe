// One page of the request log with filters, newest first, and the total of matching rows, which is
// reused from the count cache while it is provably still right.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellmar::database {

class Database;

struct LogFilters {
  std::optional<std::string> app_type;       // appType
  std::optional<std::string> provider_name;  // providerName
  std::optional<std::string> model;          // model
  std::optional<std::uint16_t> status_code;  // statusCode
  std::optional<std::int64_t> start_date;    // startDate, inclusive
  std::optional<std::int64_t> end_date;      // endDate, inclusive
};

// The count of the last filter set that was counted (one per Database, in its shared slot).
struct RequestLogCountCache {
  bool has_end = false;
  std::int64_t end = 0;
  std::string filter_key;
  std::chrono::steady_clock::time_point cached_at;
  std::int64_t total_changes = 0;
  std::uint32_t count = 0;
};

inline constexpr std::chrono::seconds REQUEST_LOG_COUNT_TTL{60};

// SQL conditions with their bound values, in order.
using SqlParam = std::variant<std::int64_t, std::string>;
struct SqlConditions {
  std::vector<std::string> conditions;
  std::vector<SqlParam> params;
  void add(std::string condition) { conditions.push_back(std::move(condition)); }
  void add(std::string condition, SqlParam param) {
    conditions.push_back(std::move(condition));
    params.push_back(std::move(param));
  }
  // "WHERE a AND b", or "" without conditions.
  std::string where_clause() const;
};

// One row of the page, the columns of the page query in order.
struct RequestLogRow {
  std::string request_id;
  std::string provider_id;
  std::string provider_name;
  std::string app_type;
  std::string model;
  std::optional<std::string> request_model;
  std::string cost_multiplier;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_creation_tokens = 0;
  std::string input_cost_usd;
  std::string output_cost_usd;
  std::string cache_read_cost_usd;
  std::string cache_creation_cost_usd;
  std::string total_cost_usd;
  bool is_streaming = false;
  std::int64_t latency_ms = 0;
  std::optional<std::int64_t> first_token_ms;
  std::optional<std::int64_t> duration_ms;
  std::int64_t status_code = 0;
  std::optional<std::string> error_message;
  std::int64_t created_at = 0;
  std::optional<std::string> data_source;
  std::optional<std::string> pricing_model;
  std::int64_t input_token_semantics = 0;
  std::int64_t fresh_input_tokens = 0;
};

struct RequestLogPage {
  std::vector<RequestLogRow> data;
  std::uint32_t total = 0;
  std::uint32_t page = 0;
  std::uint32_t page_size = 0;
};

// The SQL pieces the usage statistics share, carried by the database's services (services.h). Empty
// members give plain column filters, no de-duplication, the stored input tokens and no cost back-fill.
struct RequestLogSqlPieces {
  // The de-duplication condition for alias `l` and the time window; empty text: none.
  std::function<std::string(sqlite3*, std::optional<std::int64_t> start, std::optional<std::int64_t> end)> dedup_condition;
  // Appends the application, provider-name and model filters.
  std::function<void(sqlite3*, const LogFilters&, SqlConditions&)> push_usage_filters;
  // The fresh-input-tokens expression for alias `l`.
  std::string fresh_input_tokens_sql;
  // Fills missing costs of a row (and stores them).
  std::function<void(sqlite3*, RequestLogRow&)> backfill_cost;
};

// The provider name of a row: the provider's name, else the pseudo-provider of imported usage, else the id.
std::string provider_name_sql();

// Stable, injective text of appType, providerName, model, statusCode and startDate.
std::string request_log_filter_key(const LogFilters& filters);
std::int64_t read_total_changes(sqlite3* db);
// The cached count when it is still valid for these filters.
std::optional<std::uint32_t> check_request_log_count_cache(const RequestLogCountCache* cache, sqlite3* db,
                                                           const LogFilters& filters);

// The OFFSET of a page: page × page size in 64 bits, saturated at the largest SQLite integer.
std::int64_t request_log_page_offset(std::uint32_t page, std::uint32_t page_size);

RequestLogPage query_request_logs(const Database& db, const LogFilters& filters, std::uint32_t page,
                                  std::uint32_t page_size);

}  // namespace vellmar::database
