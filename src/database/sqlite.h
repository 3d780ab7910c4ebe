// A thin RAII layer over the SQLite C API: an owned connection, prepared statements with bound
// parameters, and batch execution. Every failure throws AppError::Database carrying SQLite's text.
//
// Values enter SQL only as bound parameters; SQL text is always a fixed string of the code (or holds an
// identifier that passed `validate_identifier`).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"

namespace vellmar::database {

// How long a statement waits for a lock another connection holds before it fails with "database is
// locked"; the same as the per-connection pragma the database sets.
inline constexpr int busy_timeout_ms = 5000;

// SQLite's text for the connection's last error.
std::string sqlite_message(sqlite3* db);
// AppError::Database with SQLite's text of the connection's last error.
[[noreturn]] void throw_sqlite(sqlite3* db);

// Runs `fn`; an AppError::Database it throws is thrown again with `prefix` put before its text.
// Used where a step names itself in the message ("读取表名失败: {}").
template <class F>
decltype(auto) with_prefix(std::string_view prefix, F&& fn) {
  try {
    return fn();
  } catch (const AppError& e) {
    if (e.kind() != AppError::Kind::Database) throw;
    throw AppError::database(std::string(prefix) + e.text());
  }
}

// Executes one or more statements separated by ";" (no results, no parameters).
void exec(sqlite3* db, const char* sql);
// Like exec, but a failure is dropped; returns whether it succeeded.
bool exec_ignore(sqlite3* db, const char* sql) noexcept;

// The owner of one open connection; closes it at destruction.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() { close(); }
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      close();
      db_ = o.db_;
      o.db_ = nullptr;
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens `path` read-write (created when missing, URI names allowed, no SQLite per-connection mutex).
  static Connection open(const std::string& path, bool read_only = false);

  sqlite3* get() const { return db_; }
  operator sqlite3*() const { return db_; }
  void close() noexcept;

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement. Parameter and column indexes follow SQLite: parameters from 1, columns from 0.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind_null(int index);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // Advances to the next row: true when a row is available, false when done. Throws on failure.
  bool step();
  // Runs a statement that returns no rows (or whose rows are ignored) to its end; returns the number of
  // rows changed.
  int run();
  // Clears the previous run so the statement can be bound and stepped again.
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  bool is_null(int col) const { return column_type(col) == SQLITE_NULL; }
  std::string column_name(int col) const;

  // Strict getters: the column must hold that storage class (a real accepts an integer too), else they
  // throw AppError::Database "Invalid column type {type} at index: {i}, name: {name}".
  std::string get_text(int col) const;
  std::int64_t get_int64(int col) const;
  int get_int(int col) const;
  double get_double(int col) const;
  bool get_bool(int col) const { return get_int64(col) != 0; }
  // Nothing for NULL, otherwise as the strict getters.
  std::optional<std::string> get_opt_text(int col) const;
  std::optional<std::int64_t> get_opt_int64(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  [[noreturn]] void type_error(int col) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class StatementCache;

// A statement lent by a StatementCache: used like a Statement, cleared and handed back to the cache when
// it goes out of scope.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&&) noexcept = default;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();
  Statement& operator*() const { return *stmt_; }
  Statement* operator->() const { return stmt_.get(); }

 private:
  friend class StatementCache;
  CachedStatement(StatementCache* cache, std::string sql, std::unique_ptr<Statement> stmt)
      : cache_(cache), sql_(std::move(sql)), stmt_(std::move(stmt)) {}
  StatementCache* cache_;
  std::string sql_;
  std::unique_ptr<Statement> stmt_;
};

// The connection's prepared statements, keyed by their SQL text. A statement is taken out of the cache
// while it is lent, so two users of the same text never share one; the second gets a fresh one. Used
// only under the connection lock, and destroyed before the connection closes.
class StatementCache {
 public:
  static constexpr std::size_t capacity = 64;
  CachedStatement prepare(sqlite3* db, std::string_view sql);
  std::size_t size() const { return idle_.size(); }
  void clear() { idle_.clear(); }

 private:
  friend class CachedStatement;
  void give_back(std::string sql, std::unique_ptr<Statement> stmt) noexcept;
  std::unordered_map<std::string, std::unique_ptr<Statement>> idle_;
};

// First column of the first row as an integer; a query without a row is an error
// ("Query returned no rows").
std::int64_t query_int64(sqlite3* db, std::string_view sql);

}  // namespace vellmar::database
