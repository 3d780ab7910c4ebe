#include "database/sqlite.h"

#include <fmt/format.h>

namespace vellmar::database {

std::string sqlite_message(sqlite3* db) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return msg ? std::string(msg) : std::string("unknown SQLite error");
}

void throw_sqlite(sqlite3* db) { throw AppError::database(sqlite_message(db)); }

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string text = err ? std::string(err) : sqlite_message(db);
    sqlite3_free(err);
    throw AppError::database(std::move(text));
  }
}

bool exec_ignore(sqlite3* db, const char* sql) noexcept {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

Connection Connection::open(const std::string& path, bool read_only) {
  sqlite3* db = nullptr;
  int flags = (read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_URI |
              SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite_message(db) : std::string(sqlite3_errstr(rc));
    sqlite3_close(db);
    throw AppError::database(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  // Another process (a running instance, another `vellmar invoke`) may hold the file's lock for a moment:
  // wait for it from the very first statement, version checks included, rather than fail at once.
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return Connection(db);
}

void Connection::close() noexcept {
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw_sqlite(db);
  }
}

Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    throw_sqlite(db_);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw_sqlite(db_);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) throw_sqlite(db_);
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) throw_sqlite(db_);
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite(db_);
}

int Statement::run() {
  while (step()) {
  }
  return sqlite3_changes(db_);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? n : "";
}

void Statement::type_error(int col) const {
  static const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  int t = column_type(col);
  throw AppError::database(
      fmt::format("Invalid column type {} at index: {}, name: {}", names[t >= 1 && t <= 5 ? t : 0], col, column_name(col)));
}

std::string Statement::get_text(int col) const {
  if (column_type(col) != SQLITE_TEXT) type_error(col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::int64_t Statement::get_int64(int col) const {
  if (column_type(col) != SQLITE_INTEGER) type_error(col);
  return sqlite3_column_int64(stmt_, col);
}

int Statement::get_int(int col) const {
  std::int64_t v = get_int64(col);
  if (v < INT32_MIN || v > INT32_MAX)
    throw AppError::database(fmt::format("Integral value out of range at index {}: {}", col, v));
  return static_cast<int>(v);
}

double Statement::get_double(int col) const {
  int t = column_type(col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) type_error(col);
  return sqlite3_column_double(stmt_, col);
}

std::optional<std::string> Statement::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}

std::optional<std::int64_t> Statement::get_opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_int64(col);
}

CachedStatement::~CachedStatement() {
  if (stmt_ && cache_) cache_->give_back(std::move(sql_), std::move(stmt_));
}

CachedStatement StatementCache::prepare(sqlite3* db, std::string_view sql) {
  std::string key(sql);
  if (auto it = idle_.find(key); it != idle_.end()) {
    std::unique_ptr<Statement> stmt = std::move(it->second);
    idle_.erase(it);
    return CachedStatement(this, std::move(key), std::move(stmt));
  }
  auto stmt = std::make_unique<Statement>(db, sql);
  return CachedStatement(this, std::move(key), std::move(stmt));
}

void StatementCache::give_back(std::string sql, std::unique_ptr<Statement> stmt) noexcept {
  try {
    stmt->reset();
    if (idle_.size() >= capacity && !idle_.contains(sql)) idle_.erase(idle_.begin());
    idle_.insert_or_assign(std::move(sql), std::move(stmt));
  } catch (...) {
    // Out of memory while keeping it: the statement is simply finalised.
  }
}

std::int64_t query_int64(sqlite3* db, std::string_view sql) {
  Statement st(db, sql);
  if (!st.step()) throw AppError::database("Query returned no rows");
  return st.get_int64(0);
}

}  // namespace vellmar::database
