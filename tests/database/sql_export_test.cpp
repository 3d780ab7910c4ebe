// The SQL-text script: exact text for awkward values, statement splitting, excluded tables, counters,
// and the refusal to export a database whose schema version cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.h"
#include "database/sql_export.h"
#include "database/sqlite.h"
#include "db_test_util.h"

namespace vellmar::database {
namespace {

using namespace dbtest;

// The script without its generation-time line, which is the only line that depends on the clock.
std::string without_time_line(const std::string& script) {
  auto start = script.find("\n-- 生成时间: ");
  EXPECT_NE(start, std::string::npos);
  auto end = script.find('\n', start + 1);
  return script.substr(0, start) + script.substr(end);
}

std::size_t count_of(const std::string& s, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

TEST(SqlExport, AwkwardValuesGiveTheExactScript) {
  auto db = memory_db();
  exec(db,
       "PRAGMA user_version = 7;"
       "CREATE TABLE \"we\"\"ird\" (id INTEGER PRIMARY KEY AUTOINCREMENT, \"c\"\"q\" TEXT, r REAL, b BLOB, i INTEGER);"
       "CREATE TABLE plain (k TEXT);"
       "CREATE INDEX idx_plain ON plain(k);"
       "CREATE VIEW v AS SELECT k FROM plain;"
       "CREATE TRIGGER trg AFTER INSERT ON plain BEGIN SELECT 1; END;");
  Statement ins(db, "INSERT INTO \"we\"\"ird\" (\"c\"\"q\", r, b, i) VALUES (?1, ?2, ?3, ?4)");
  auto row = [&](std::optional<std::string> text, std::optional<double> real, std::optional<std::string> blob,
                 std::optional<std::int64_t> integer) {
    ins.reset();
    if (text) sqlite3_bind_text(ins.handle(), 1, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    if (real) ins.bind(2, *real);
    if (blob) sqlite3_bind_blob(ins.handle(), 3, blob->data(), static_cast<int>(blob->size()), SQLITE_TRANSIENT);
    if (integer) ins.bind(4, *integer);
    ins.run();
  };
  row("it's", 100.0, std::string("\x00\xff", 2), -42);
  row(std::string("a\0b", 3), 1e-7, std::string(), std::nullopt);
  row("\xff\xfe", 1e20, std::nullopt, std::numeric_limits<std::int64_t>::min());
  row("中文", -0.0, std::nullopt, 0);
  row(std::nullopt, std::nan(""), std::nullopt, std::nullopt);
  row(std::nullopt, std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt);
  row(std::nullopt, -std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt);
  row(std::nullopt, 0.5, std::nullopt, std::nullopt);
  exec(db, "INSERT INTO plain VALUES ('x');");

  const std::string script = export_sql(db, {});
  EXPECT_EQ(script.substr(0, 26), "-- ZQ Varnel SQLite 导出");
  const std::string expected =
      "-- ZQ Varnel SQLite 导出\n"
      "-- user_version: 7\n"
      "PRAGMA foreign_keys=OFF;\n"
      "PRAGMA user_version=7;\n"
      "BEGIN TRANSACTION;\n"
      "CREATE TABLE plain (k TEXT);\n"
      "CREATE TABLE \"we\"\"ird\" (id INTEGER PRIMARY KEY AUTOINCREMENT, \"c\"\"q\" TEXT, r REAL, b BLOB, i INTEGER);\n"
      "CREATE INDEX idx_plain ON plain(k);\n"
      "CREATE VIEW v AS SELECT k FROM plain;\n"
      "INSERT INTO \"plain\" (\"k\") VALUES ('x');\n"
      "INSERT INTO \"we\"\"ird\" (\"id\", \"c\"\"q\", \"r\", \"b\", \"i\") VALUES "
      "(1, 'it''s', 100.0, X'00FF', -42),"
      "(2, CAST(X'610062' AS TEXT), 0.0000001, X'', NULL),"
      "(3, CAST(X'FFFE' AS TEXT), 100000000000000000000.0, NULL, -9223372036854775808),"
      "(4, '中文', 0.0, NULL, 0),"  // SQLite stores a REAL -0.0 as 0.0
      "(5, NULL, NULL, NULL, NULL),"
      "(6, NULL, 9.0e999, NULL, NULL),"
      "(7, NULL, -9.0e999, NULL, NULL),"
      "(8, NULL, 0.5, NULL, NULL);\n"
      "DELETE FROM sqlite_sequence;\n"
      "INSERT INTO sqlite_sequence (name, seq) VALUES ('we\"ird', 8);\n"
      "CREATE TRIGGER trg AFTER INSERT ON plain BEGIN SELECT 1; END;\n"
      "COMMIT;\n"
      "PRAGMA foreign_keys=ON;\n";
  EXPECT_EQ(without_time_line(script), expected);
}

TEST(SqlExport, EmptyDatabaseHasOnlyTheFrame) {
  auto db = memory_db();
  EXPECT_EQ(without_time_line(export_sql(db, {})),
            "-- ZQ Varnel SQLite 导出\n-- user_version: 0\nPRAGMA foreign_keys=OFF;\nPRAGMA user_version=0;\n"
            "BEGIN TRANSACTION;\nCOMMIT;\nPRAGMA foreign_keys=ON;\n");
}

TEST(SqlExport, InsertsSplitAt200RowsAndOneMebibyte) {
  auto db = memory_db();
  exec(db, "CREATE TABLE t (v INTEGER); CREATE TABLE e (v INTEGER); CREATE TABLE big (v TEXT);");
  exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 201) INSERT INTO t SELECT i FROM n;");
  // Rows of 300,000 characters: three fit under 1 MiB, the fourth starts a new statement; one row over
  // 1 MiB stands alone.
  exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4) "
           "INSERT INTO big SELECT printf('%.*c', 300000, 'a') FROM n;");
  exec(db, "INSERT INTO big VALUES (printf('%.*c', 1100000, 'b'));");
  const std::string script = export_sql(db, {});
  EXPECT_EQ(count_of(script, "INSERT INTO \"t\""), 2u);
  EXPECT_EQ(count_of(script, "INSERT INTO \"e\""), 0u);
  auto first = script.find("INSERT INTO \"t\"");
  auto first_end = script.find(";\n", first);
  EXPECT_EQ(count_of(script.substr(first, first_end - first), "),("), 199u);
  EXPECT_NE(script.find("INSERT INTO \"t\" (\"v\") VALUES (201);\n"), std::string::npos);

  EXPECT_EQ(count_of(script, "INSERT INTO \"big\""), 3u);
  std::size_t pos = 0;
  while ((pos = script.find("INSERT INTO ", pos)) != std::string::npos) {
    auto end = script.find(";\n", pos) + 2;
    if (script.compare(pos, 17, "INSERT INTO \"big\"") == 0 && script.find('b', pos + 30) > end) {
      EXPECT_LE(end - pos, EXPORT_MAX_INSERT_BYTES);
    }
    pos = end;
  }
  // No table means no counter lines at all.
  EXPECT_EQ(script.find("sqlite_sequence"), std::string::npos);
}

TEST(SqlExport, ExcludedTablesKeepTheirSchemaOnly) {
  auto db = memory_db();
  exec(db,
       "CREATE TABLE proxy_request_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
       "CREATE TABLE providers (id TEXT);"
       "INSERT INTO proxy_request_logs (v) VALUES ('secret-local');"
       "INSERT INTO providers VALUES ('p1');");
  const std::string script = export_sql(db, SYNC_EXCLUDED_TABLES);
  EXPECT_NE(script.find("CREATE TABLE proxy_request_logs"), std::string::npos);
  EXPECT_EQ(script.find("secret-local"), std::string::npos);
  EXPECT_NE(script.find("INSERT INTO \"providers\" (\"id\") VALUES ('p1');\n"), std::string::npos);
  // The counter table exists but holds only an excluded table: the DELETE line and no INSERT.
  EXPECT_NE(script.find("DELETE FROM sqlite_sequence;\nCOMMIT;\n"), std::string::npos);
  EXPECT_EQ(script.find("INSERT INTO sqlite_sequence"), std::string::npos);
}

TEST(SqlExport, UnreadableSchemaVersionFailsInsteadOfWritingZero) {
  auto db = memory_db();
  exec(db, "PRAGMA user_version = 30; CREATE TABLE t (v);");
  sqlite3_set_authorizer(
      db,
      [](void*, int action, const char* a1, const char*, const char*, const char*) {
        return action == SQLITE_PRAGMA && a1 && std::string_view(a1) == "user_version" ? SQLITE_DENY : SQLITE_OK;
      },
      nullptr);
  try {
    export_sql(db, {});
    FAIL() << "export succeeded";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
    EXPECT_NE(e.text().find("user_version"), std::string::npos) << e.text();
  }
}

TEST(SqlExport, LiteralHelpers) {
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(blob_hex_literal(std::string("\x00\xff", 2)), "X'00FF'");
  EXPECT_EQ(blob_hex_literal(""), "X''");
  EXPECT_EQ(sql_real_literal(3.0), "3.0");
  EXPECT_EQ(sql_real_literal(-0.0), "-0.0");
  EXPECT_EQ(sql_real_literal(-1.25), "-1.25");
  EXPECT_EQ(sql_real_literal(1.5e-300).find('e'), std::string::npos);
}

}  // namespace
}  // namespace vellmar::database
