// The SQL-text script: the one text form of a whole database (schema, rows, AUTOINCREMENT counters) that
// export, import and sync exchange. The writer here and the importer (sql_import) agree on its header.
#pragma once

#include <sqlite3.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::database {

// The first line of every script; the importer refuses anything that does not begin with it.
inline constexpr std::string_view SQL_EXPORT_MARKER = "-- ZQ Varnel SQLite 导出";

// Device-local tables: sync snapshots leave their rows out...
inline constexpr std::array<std::string_view, 7> SYNC_EXCLUDED_TABLES = {
    "proxy_request_logs", "stream_check_logs",  "provider_health",    "proxy_live_backup",
    "usage_daily_rollups", "session_log_sync", "session_usage_dedup"};
// ...and a sync import keeps this machine's rows of these.
inline constexpr std::array<std::string_view, 6> SYNC_PRESERVED_TABLES = {
    "proxy_request_logs", "stream_check_logs", "proxy_live_backup",
    "usage_daily_rollups", "session_log_sync", "session_usage_dedup"};

// Limits of one INSERT statement of the script.
inline constexpr std::size_t EXPORT_MAX_ROWS_PER_INSERT = 200;
inline constexpr std::size_t EXPORT_MAX_INSERT_BYTES = 1024 * 1024;

// Writes the whole database behind `db` as a script. Tables named in `excluded` keep their CREATE
// statement but lose their rows and their counter. Only reads `db`; the caller owns it exclusively for
// the duration (the live database is first copied into memory, see export_live_sql). Throws AppError.
std::string export_sql(sqlite3* db, std::span<const std::string_view> excluded);

// Copies the live database into an in-memory database under the connection lock, then exports the
// copy without holding the lock.
class Database;
std::string export_live_sql(const Database& database, std::span<const std::string_view> excluded);

// Appends "DELETE FROM sqlite_sequence;" and the counters of the tables not excluded.
void export_sqlite_sequence(sqlite3* db, std::span<const std::string_view> excluded, std::string& out);

// The literal form of one value as stored (NULL, integer, real, text or blob).
std::string sql_literal(sqlite3_value* value);
void append_sql_literal(std::string& out, sqlite3_value* value);
// Positional decimal for a real: "100.0", "0.0000001", "-0.0"; NaN is "NULL", infinities "±9.0e999".
std::string sql_real_literal(double value);
// "\"name\"" with inner double quotes doubled.
std::string quote_identifier(std::string_view name);
// X'00FF'; X'' for no bytes.
std::string blob_hex_literal(std::string_view bytes);
// Column names of `table` in declaration order ("PRAGMA table_info").
std::vector<std::string> table_columns(sqlite3* db, std::string_view table);

}  // namespace vellmar::database
