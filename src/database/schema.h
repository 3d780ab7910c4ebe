// The schema of a database at version 30 and the probes every schema-changing routine uses.
// All operations take a connection whose lock the caller holds and throw AppError::Database.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellmar::database {

// The host that skill repositories default to.
inline constexpr std::string_view DEFAULT_REPO_HOST = "github.com";

// Creates every missing table and index, inserts the default proxy rows and repairs legacy shapes,
// all inside the savepoint "create_tables". Leaves `user_version` alone.
void create_tables(sqlite3* db);

// Only ASCII letters, digits and "_"; `label` is "表名" or "列名".
void validate_identifier(std::string_view name, std::string_view label);
// ASCII case is ignored in both probes.
bool table_exists(sqlite3* db, std::string_view table);
bool has_column(sqlite3* db, std::string_view table, std::string_view column);
// True when the column was added; false when it was there already. The declaration is fixed SQL text.
bool add_column_if_missing(sqlite3* db, std::string_view table, std::string_view column, std::string_view declaration);
void ensure_request_log_indexes(sqlite3* db);
void ensure_repo_host_columns(sqlite3* db);
// For each (column, fallback): "\"column\"" when proxy_config has it, else the fallback text.
std::vector<std::string> proxy_config_column_or_default(sqlite3* db,
                                                        const std::vector<std::pair<std::string, std::string>>& columns);

// CREATE statements shared with the migrations.
namespace ddl {

extern const char* const PROXY_REQUEST_LOGS_V2;
extern const char* const MODEL_PRICING;
extern const char* const USAGE_DAILY_ROLLUPS_V6;
extern const char* const SESSION_LOG_SYNC_V8;
extern const char* const PROFILES;
extern const char* const SESSION_USAGE_DEDUP;
}  // namespace ddl

// The proxy_config table in its current shape, created under `name` (proxy_config_new, proxy_config_v14).
std::string proxy_config_create_sql(std::string_view name);

}  // namespace vellmar::database
