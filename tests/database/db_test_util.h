// Helpers of the database tests: raw connections for fixtures, small query shortcuts and a log capture.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "database/sqlite.h"

namespace vellmar::database::dbtest {

inline Connection memory_db() { return Connection::open(":memory:"); }

inline std::int64_t q_int(sqlite3* db, const std::string& sql) { return query_int64(db, sql); }

inline std::string q_text(sqlite3* db, const std::string& sql) {
  Statement st(db, sql);
  if (!st.step()) return "<no row>";
  if (st.is_null(0)) return "<null>";
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 0));
  return p ? p : "";
}

// Every row of a query, columns joined by "|" (NULL as "<null>").
inline std::vector<std::string> q_rows(sqlite3* db, const std::string& sql) {
  Statement st(db, sql);
  std::vector<std::string> rows;
  while (st.step()) {
    std::string row;
    for (int i = 0; i < st.column_count(); ++i) {
      if (i) row += "|";
      if (st.is_null(i)) {
        row += "<null>";
      } else {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), i));
        row += p ? p : "";
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Column names of a table in order.
inline std::vector<std::string> columns_of(sqlite3* db, const std::string& table) {
  std::vector<std::string> out;
  for (auto& r : q_rows(db, "SELECT name FROM pragma_table_info('" + table + "')")) out.push_back(r);
  return out;
}

// Every schema object and every row of every table, as one comparable list.
inline std::vector<std::string> dump(sqlite3* db) {
  std::vector<std::string> out = q_rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  for (auto& t : q_rows(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    for (auto& r : q_rows(db, "SELECT * FROM \"" + t + "\"")) out.push_back(t + ": " + r);
  }
  out.push_back("user_version=" + q_text(db, "PRAGMA user_version"));
  return out;
}

// Sends the default logger's output (info and above) to a string while it lives.
class LogCapture {
 public:
  LogCapture() : old_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink->set_pattern("[%l] %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(old_); }
  std::string text() const { return stream_.str(); }
  std::size_t count(const std::string& needle) const {
    std::string t = text();
    std::size_t n = 0;
    for (auto pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + needle.size())) ++n;
    return n;
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> old_;
};

}  // namespace vellmar::database::dbtest
