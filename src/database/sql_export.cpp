#include "database/sql_export.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "database/backup.h"
#include "database/database.h"
#include "database/schema.h"
#include "database/sqlite.h"

namespace vellmar::database {

namespace {

bool is_excluded(std::span<const std::string_view> excluded, std::string_view name) {
  return std::find(excluded.begin(), excluded.end(), name) != excluded.end();
}

std::string local_time_text(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// Stepping a query; a failure carries SQLite's text.
bool step_row(sqlite3* db, sqlite3_stmt* st) {
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite(db);
}

std::string column_text(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

// The schema version; a database whose version cannot be read is not exported, because a script that
// claims version 0 would make its import run every migration again over current data.
int read_export_user_version(sqlite3* db) {
  return with_prefix("读取 user_version 失败: ", [&] {
    Statement st(db, "PRAGMA user_version;");
    if (!st.step()) throw AppError::database("Query returned no rows");
    return st.get_int(0);
  });
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string blob_hex_literal(std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2 + 3);
  out += "X'";
  for (unsigned char c : bytes) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  out.push_back('\'');
  return out;
}

std::string sql_real_literal(double value) {
  if (std::isnan(value)) return "NULL";
  if (std::isinf(value)) return value > 0 ? "9.0e999" : "-9.0e999";
  // Shortest round-trip digits written positionally, ".0" added when integral; "-0.0" for negative zero.
  return json::format_double_plain(value);
}

void append_sql_literal(std::string& out, sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL: out += "NULL"; return;
    case SQLITE_INTEGER: out += std::to_string(sqlite3_value_int64(value)); return;
    case SQLITE_FLOAT: out += sql_real_literal(sqlite3_value_double(value)); return;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
      std::string_view s(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
      if (s.find('\0') != std::string_view::npos || !text::is_valid_utf8(s)) {
        out += "CAST(";
        out += blob_hex_literal(s);
        out += " AS TEXT)";
        return;
      }
      out.push_back('\'');
      for (char c : s) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
      }
      out.push_back('\'');
      return;
    }
    default: {
      const auto* p = static_cast<const char*>(sqlite3_value_blob(value));
      out += blob_hex_literal(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value))));
      return;
    }
  }
}

std::string sql_literal(sqlite3_value* value) {
  std::string out;
  append_sql_literal(out, value);
  return out;
}

std::vector<std::string> table_columns(sqlite3* db, std::string_view table) {
  Statement st(db, "PRAGMA table_info(" + quote_identifier(table) + ")");
  std::vector<std::string> cols;
  while (step_row(db, st.handle())) cols.push_back(column_text(st.handle(), 1));
  return cols;
}

void export_sqlite_sequence(sqlite3* db, std::span<const std::string_view> excluded, std::string& out) {
  if (!table_exists(db, "sqlite_sequence")) return;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name, seq FROM sqlite_sequence ORDER BY name", -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    throw AppError::database("读取 AUTOINCREMENT 序列失败: " + sqlite_message(db));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  std::vector<std::string> tuples;
  bool first = true;
  for (;;) {
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      if (first) throw AppError::database("查询 AUTOINCREMENT 序列失败: " + sqlite_message(db));
      throw_sqlite(db);
    }
    first = false;
    if (sqlite3_column_type(st.get(), 0) != SQLITE_TEXT)
      throw AppError::database("解析 AUTOINCREMENT 表名失败: Invalid column type at index: 0, name: name");
    std::string name = column_text(st.get(), 0);
    if (is_excluded(excluded, name)) continue;
    std::string tuple = "(";
    append_sql_literal(tuple, sqlite3_column_value(st.get(), 0));
    tuple += ", ";
    append_sql_literal(tuple, sqlite3_column_value(st.get(), 1));
    tuple += ")";
    tuples.push_back(std::move(tuple));
  }
  out += "DELETE FROM sqlite_sequence;\n";
  if (tuples.empty()) return;
  out += "INSERT INTO sqlite_sequence (name, seq) VALUES ";
  for (std::size_t i = 0; i < tuples.size(); ++i) {
    if (i) out.push_back(',');
    out += tuples[i];
  }
  out += ";\n";
}

std::string export_sql(sqlite3* db, std::span<const std::string_view> excluded) {
  const std::string generated = local_time_text("%Y-%m-%d %H:%M:%S");
  const int user_version = read_export_user_version(db);

  std::string out;
  out += SQL_EXPORT_MARKER;
  out += "\n-- 生成时间: " + generated + "\n";
  out += fmt::format("-- user_version: {}\n", user_version);
  out += "PRAGMA foreign_keys=OFF;\n";
  out += fmt::format("PRAGMA user_version={};\n", user_version);
  out += "BEGIN TRANSACTION;\n";

  std::vector<std::string> tables;
  std::vector<std::string> triggers;
  {
    Statement st(db,
                 "SELECT type, name, tbl_name, sql\n"
                 "FROM sqlite_master\n"
                 "WHERE sql NOT NULL AND type IN ('table','index','trigger','view')\n"
                 "ORDER BY type='table' DESC, name");
    while (step_row(db, st.handle())) {
      std::string type = column_text(st.handle(), 0);
      std::string name = column_text(st.handle(), 1);
      std::string sql = column_text(st.handle(), 3);
      if (text::starts_with(name, "sqlite_")) continue;
      if (type == "trigger") {
        triggers.push_back(std::move(sql));
        continue;
      }
      out += sql;
      out += ";\n";
      if (type == "table") tables.push_back(std::move(name));
    }
  }

  std::string statement;
  for (const auto& table : tables) {
    if (is_excluded(excluded, table)) continue;
    auto cols = table_columns(db, table);
    if (cols.empty()) continue;
    std::string col_list;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (i) col_list += ", ";
      col_list += quote_identifier(cols[i]);
    }
    const std::string prefix = "INSERT INTO " + quote_identifier(table) + " (" + col_list + ") VALUES ";
    Statement st(db, "SELECT " + col_list + " FROM " + quote_identifier(table));
    const int ncols = static_cast<int>(cols.size());
    std::size_t rows = 0;
    std::string tuple;
    auto finish = [&] {
      statement += ";\n";
      out += statement;
      statement.clear();
      rows = 0;
    };
    while (step_row(db, st.handle())) {
      tuple.assign("(");
      for (int i = 0; i < ncols; ++i) {
        if (i) tuple += ", ";
        append_sql_literal(tuple, sqlite3_column_value(st.handle(), i));
      }
      tuple.push_back(')');
      if (rows == 0) {
        statement = prefix;
        statement += tuple;
        rows = 1;
      } else if (statement.size() + 1 + tuple.size() + 2 <= EXPORT_MAX_INSERT_BYTES) {
        statement.push_back(',');
        statement += tuple;
        ++rows;
      } else {
        finish();
        statement = prefix;
        statement += tuple;
        rows = 1;
      }
      if (rows >= EXPORT_MAX_ROWS_PER_INSERT) finish();
    }
    if (rows > 0) finish();
  }

  export_sqlite_sequence(db, excluded, out);
  for (const auto& trigger : triggers) {
    out += trigger;
    out += ";\n";
  }
  out += "COMMIT;\nPRAGMA foreign_keys=ON;\n";
  return out;
}

std::string export_live_sql(const Database& database, std::span<const std::string_view> excluded) {
  Connection copy = Connection::open(":memory:");
  {
    auto conn = database.lock_conn();
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", conn, "main");
    if (!backup) throw_sqlite(copy);
    try {
      run_sqlite_backup(backup, copy, "导出数据库");
    } catch (...) {
      sqlite3_backup_finish(backup);
      throw;
    }
    sqlite3_backup_finish(backup);
  }
  return export_sql(copy, excluded);
}

}  // namespace vellmar::database
