// Import of an SQL-text script (see sql_export.h) over the live database.
//
// The script is outside input: it runs in a private staging database under a deny-by-default authorizer,
// SQLite's defensive mode, size limits and a time limit. The result is validated, completed to the current
// schema and copied over the live database in one online-backup step, after a safety snapshot. On any
// failure before that copy the live database is untouched.
#pragma once

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vellmar::database {

class Database;

inline constexpr std::uint64_t SQL_IMPORT_MAX_BYTES = 512ull * 1024 * 1024;
inline constexpr std::array<std::string_view, 7> REQUIRED_BACKUP_TABLES = {
    "providers", "provider_endpoints", "mcp_servers", "prompts", "skills", "skill_repos", "settings"};

struct SqlImportOptions {
  // Tables whose rows (and AUTOINCREMENT counters) of this machine survive the import.
  std::span<const std::string_view> preserved_tables;
  // Wall-time limit of the script's execution.
  std::chrono::milliseconds time_limit{30'000};
  // Moves inline provider icons into the icon library (provider service); runs on the staging
  // connection after the migrations. Empty: skipped.
  std::function<void(sqlite3*)> migrate_inline_icons;
};

// Answers the id of the safety snapshot taken before the replacement, or "" when there was no database
// file. Throws AppError; the keys of the localized failures are "backup.sql.*".
std::string import_sql(const Database& db, std::string_view script, const SqlImportOptions& options = {});

// Fails with "backup.sql.too_large" when `length` exceeds `limit` (texts show the limit in MiB).
void check_sql_import_size(std::uint64_t length, std::uint64_t limit);

// The staging connection's guard: deny by default; schema and data statements only.
int import_authorizer(void* user, int action, const char* a1, const char* a2, const char* db, const char* trigger);

// Every required table present, no trigger and no view.
void validate_imported_schema(sqlite3* db);

// Copies `source` over the live connection (whose lock the caller holds), adapting the page size first;
// clears the read caches and re-applies the connection pragmas.
void replace_main_database(const Database& db, sqlite3* source, sqlite3* live, std::string_view label);

// Inside one transaction on `target`, replaces the rows of each listed table with those of `source`
// and carries their AUTOINCREMENT counters over.
void restore_backup_tables(sqlite3* source, sqlite3* target, std::span<const std::string_view> tables);

// A private temporary database file: created 0600 under a unique name in the system's temporary
// directory and removed (with its side files) when the object goes away.
class StagingFile {
 public:
  // Failure: AppError::IoContext with `context`.
  static StagingFile create(std::string_view context);
  StagingFile(StagingFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  StagingFile(const StagingFile&) = delete;
  ~StagingFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingFile(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace vellmar::database
