// Shared pieces of the table operations: transactions, column readers that tell a row that cannot be
// decoded from a failing database, and lenient list reads that set such rows aside.
//
// The frame of every table operation of `Database`:
//   auto conn = lock_conn();                       // held until return, transactions included
//   Transaction tx(conn);                          // multi-statement writes only
//   auto st = conn.prepare_cached("... ?1 ...");   // or Statement st(conn, "...") for a one-off
//   st->bind(1, value);                            // values are only ever bound, never spliced into SQL
//   ...
//   tx.commit();
// A list read of records with JSON columns feeds every row to `row_or_unreadable` and collects a
// `LoadedRows`; the caller then picks `warn_skipped_rows`, `strict_rows`, `look_up` or reports
// `unreadable` itself.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "database/sqlite.h"
#include "model/record.h"

namespace vellmar::database {

// ---- transactions ----

// "BEGIN DEFERRED" at construction, "COMMIT" on `commit()`. Leaving the scope without a commit (an
// exception on its way out) rolls back; a failing rollback is not reported here, and the connection
// guard then marks the lock for recovery by the next taker.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN DEFERRED"); }
  ~Transaction() {
    if (!done_) exec_ignore(db_, "ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() {
    exec(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Runs `fn()` inside one deferred transaction on a connection whose lock the caller holds; commits when
// it returns, rolls back when it throws.
template <class F>
decltype(auto) in_transaction(sqlite3* db, F&& fn) {
  Transaction tx(db);
  if constexpr (std::is_void_v<decltype(fn())>) {
    fn();
    tx.commit();
  } else {
    decltype(auto) result = fn();
    tx.commit();
    return result;
  }
}

// ---- conversion failures ----

// A column whose stored text exists but cannot be converted into the wanted value: not valid UTF-8, or
// JSON that does not parse. Distinct from a failure of the database itself, so that a list read can set
// the row aside. `what()` is the full driver-style text; `message()` the conversion's own message.
class ConversionFailure : public std::exception {
 public:
  ConversionFailure(int column, std::string message);
  int column() const { return column_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return display_.c_str(); }
  // AppError::Database with `what()`.
  AppError to_app_error() const { return AppError::database(display_); }

 private:
  int column_;
  std::string message_;
  std::string display_;
};

// Column `col` as text that must be valid UTF-8: a non-text value (NULL included) is a plain database
// error; invalid UTF-8 is a ConversionFailure.
std::string read_text_column(const Statement& st, int col);
// NULL as none, otherwise as read_text_column.
std::optional<std::string> read_opt_text_column(const Statement& st, int col);
// An optional integer that must not be negative: a negative value is a plain database error.
std::optional<std::size_t> read_opt_usize_column(const Statement& st, int col);

// The raw JSON text of column `col`, parsed: a parse failure is a ConversionFailure whose message is
// "{context} 的 {column name} 无法解析，已保持原样未改动: {parser message}" ("?" when the statement
// cannot name the column). Never modifies the stored text.
json::value read_json_column_value(const Statement& st, int col, std::string_view context);

// The ConversionFailure of an unparsable JSON column, with the reader's message.
ConversionFailure json_column_failure(const Statement& st, int col, std::string_view context,
                                      std::string_view parser_message);

// The column converted into T: a json::value, or any type the record reader knows (a record, a list of
// strings, ...), read from the text so that repeated keys are caught. Failures as read_json_column_value.
template <class T>
T read_json_column(const Statement& st, int col, std::string_view context) {
  if constexpr (std::is_same_v<T, json::value>) {
    return read_json_column_value(st, col, context);
  } else {
    std::string text = read_text_column(st, col);
    try {
      return model::from_text<T>(text);
    } catch (const model::DecodeError& e) {
      throw json_column_failure(st, col, context, e.display());
    }
  }
}

// ---- lenient reads ----

// A stored row that exists but cannot be decoded into its record. JSON: {"id","name","error"}.
struct UnreadableRow {
  std::string id_;
  std::string name_;
  std::string error_;
  bool operator==(const UnreadableRow&) const = default;
};
VELLMAR_RECORD(UnreadableRow);

// A map from id to record that keeps the order of insertion (the query order).
template <class T>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, T>;

  // Inserts at the end, or replaces the value of an existing key in its position.
  T& insert_or_assign(std::string key, T value) {
    if (auto it = index_.find(key); it != index_.end()) {
      items_[it->second].second = std::move(value);
      return items_[it->second].second;
    }
    index_.emplace(key, items_.size());
    items_.emplace_back(std::move(key), std::move(value));
    return items_.back().second;
  }
  T* find(std::string_view key) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  const T* find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const auto& [k, v] : items_) out.push_back(k);
    return out;
  }
  // The values in order, moved out.
  std::vector<T> take_values() && {
    std::vector<T> out;
    out.reserve(items_.size());
    for (auto& [k, v] : items_) out.push_back(std::move(v));
    return out;
  }

 private:
  std::vector<value_type> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The result of a lenient list read: the readable records in query order and the unreadable rows met.
template <class T>
struct LoadedRows {
  OrderedMap<T> rows;
  std::vector<UnreadableRow> unreadable;
};

// The outcome of a single-row read by key that tells an unreadable row apart.
struct NotFound {
  bool operator==(const NotFound&) const = default;
};
template <class T>
using RowOutcome = std::variant<NotFound, T, UnreadableRow>;

// Decodes the current row with `decode(st)`. A ConversionFailure becomes an UnreadableRow carrying
// columns 0 and 1 as id and name and the failure's message; every other failure (and a failure to read
// those two columns as text) is thrown as AppError::Database.
template <class T, class Decode>
std::variant<T, UnreadableRow> row_or_unreadable(const Statement& st, Decode&& decode) {
  try {
    return decode(st);
  } catch (const ConversionFailure& failure) {
    try {
      return UnreadableRow{read_text_column(st, 0), read_text_column(st, 1), failure.message()};
    } catch (const ConversionFailure& inner) {
      throw inner.to_app_error();
    }
  }
}

// Steps `st` to its end, decoding each row leniently; `id_of` gives a record's key.
template <class T, class Decode, class IdOf>
LoadedRows<T> read_rows_leniently(Statement& st, Decode&& decode, IdOf&& id_of) {
  LoadedRows<T> out;
  while (st.step()) {
    auto outcome = row_or_unreadable<T>(st, decode);
    if (auto* record = std::get_if<T>(&outcome)) {
      std::string key = id_of(*record);
      out.rows.insert_or_assign(std::move(key), std::move(*record));
    } else {
      out.unreadable.push_back(std::move(std::get<UnreadableRow>(outcome)));
    }
  }
  return out;
}

// Runs a row decoder for a plain read: a ConversionFailure becomes AppError::Database.
template <class Decode>
decltype(auto) decode_strictly(const Statement& st, Decode&& decode) {
  try {
    return decode(st);
  } catch (const ConversionFailure& failure) {
    throw failure.to_app_error();
  }
}

// Logs "{label}: 跳过读不出来的 {id}: {error}" as a warning for each unreadable row and gives the rest.
void log_skipped_rows(const std::vector<UnreadableRow>& unreadable, std::string_view label);
template <class T>
OrderedMap<T> warn_skipped_rows(LoadedRows<T> loaded, std::string_view label) {
  log_skipped_rows(loaded.unreadable, label);
  return std::move(loaded.rows);
}

// The rows, or AppError::Database carrying the first unreadable row's error.
template <class T>
OrderedMap<T> strict_rows(LoadedRows<T> loaded) {
  if (!loaded.unreadable.empty()) throw AppError::database(loaded.unreadable.front().error_);
  return std::move(loaded.rows);
}

// The record under `id`, none when absent, or AppError::Database when that id is an unreadable row.
template <class T>
std::optional<T> look_up(const LoadedRows<T>& loaded, std::string_view id) {
  for (const auto& row : loaded.unreadable)
    if (row.id_ == id) throw AppError::database(row.error_);
  if (const T* found = loaded.rows.find(id)) return *found;
  return std::nullopt;
}

}  // namespace vellmar::database
