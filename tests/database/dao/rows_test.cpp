// The shared frame of the table operations: transactions, the statement cache and lenient list reads.
#include <gtest/gtest.h>

#include "dao_fixture.h"
#include "database/dao/providers.h"
#include "database/dao/rows.h"

namespace vellmar::database {
namespace {

using namespace dbtest;

TEST(TransactionFrame, CommitsOrRollsBackAsAWhole) {
  Connection conn = memory_db();
  exec(conn, "CREATE TABLE t (v INTEGER)");
  in_transaction(conn.get(), [&] { exec(conn, "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"); });
  EXPECT_EQ(q_int(conn, "SELECT COUNT(*) FROM t"), 2);

  EXPECT_THROW(in_transaction(conn.get(),
                              [&] {
                                exec(conn, "INSERT INTO t VALUES (3)");
                                exec(conn, "INSERT INTO missing VALUES (4)");
                              }),
               AppError);
  EXPECT_EQ(q_int(conn, "SELECT COUNT(*) FROM t"), 2);
  EXPECT_NE(sqlite3_get_autocommit(conn.get()), 0) << "the connection is left outside any transaction";
  EXPECT_EQ(in_transaction(conn.get(), [] { return 7; }), 7);
}

TEST(StatementCacheFrame, ReusesByTextAndNeverSharesALentStatement) {
  Connection conn = memory_db();
  StatementCache cache;
  {
    auto a = cache.prepare(conn, "SELECT ?1");
    a->bind(1, std::int64_t{5});
    ASSERT_TRUE(a->step());
    // The same text while the first is lent: a second, independent statement.
    auto b = cache.prepare(conn, "SELECT ?1");
    EXPECT_NE(&*a, &*b);
    b->bind(1, std::int64_t{6});
    ASSERT_TRUE(b->step());
    EXPECT_EQ(a->get_int64(0), 5);
    EXPECT_EQ(b->get_int64(0), 6);
  }
  EXPECT_EQ(cache.size(), 1u);
  auto again = cache.prepare(conn, "SELECT ?1");
  again->bind(1, std::int64_t{8});
  ASSERT_TRUE(again->step()) << "a returned statement was reset and can run again";
  EXPECT_EQ(again->get_int64(0), 8);
  EXPECT_THROW(cache.prepare(conn, "SELECT FROM"), AppError);
}

TEST(JsonColumn, ReadsValuesRecordsAndListsAndNamesTheColumnOnFailure) {
  Connection conn = memory_db();
  Statement st(conn, R"(SELECT '["a","b"]' AS tags, '[1]' AS bad, '{"x":' AS cut, NULL AS gone, '{}' AS meta)");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(read_json_column<std::vector<std::string>>(st, 0, "服务器 s"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(json::to_compact(read_json_column<json::value>(st, 0, "ctx")), R"(["a","b"])");
  EXPECT_EQ(read_json_column<model::ProviderMeta>(st, 4, "ctx"), model::ProviderMeta{});
  auto failure = [&](auto read) {
    try {
      read();
    } catch (const ConversionFailure& f) {
      return f.message();
    }
    return std::string("no failure");
  };
  EXPECT_EQ(failure([&] { read_json_column<std::vector<std::string>>(st, 1, "服务器 s"); }),
            "服务器 s 的 bad 无法解析，已保持原样未改动: invalid type: integer `1`, expected a string at line 1 column 2");
  EXPECT_TRUE(failure([&] { read_json_column<json::value>(st, 2, "c"); }).starts_with("c 的 cut 无法解析，已保持原样未改动: "));
  // NULL is not text: a plain database error, not a conversion failure
  EXPECT_THROW(read_json_column<json::value>(st, 3, "c"), AppError);
}

class LenientRead : public DaoTest {
 protected:
  void SetUp() override {
    ProviderTable(db).save_provider(AppType::Claude, make_provider("a", 0));
    ProviderTable(db).save_provider(AppType::Claude, make_provider("c", 2));
    sql("INSERT INTO providers (id, app_type, name, settings_config, sort_index, meta) "
        "VALUES ('b', 'claude', 'Broken', '{}', 1, '{not json')");
  }
};

TEST_F(LenientRead, AnUnparsableJsonColumnSetsTheRowAsideAndLeavesItsTextAlone) {
  auto loaded = ProviderTable(db).load_providers(AppType::Claude, false);
  EXPECT_EQ(ids(loaded.rows), (std::vector<std::string>{"a", "c"}));
  ASSERT_EQ(loaded.unreadable.size(), 1u);
  const UnreadableRow& row = loaded.unreadable[0];
  EXPECT_EQ(row.id_, "b");
  EXPECT_EQ(row.name_, "Broken");
  EXPECT_TRUE(row.error_.starts_with("供应商 b 的 meta 无法解析，已保持原样未改动: ")) << row.error_;
  EXPECT_EQ(model::to_text(row),
            R"({"id":"b","name":"Broken","error":)" + json::quote(row.error_) + "}");
  EXPECT_EQ(text("SELECT meta FROM providers WHERE id = 'b'"), "{not json");

  // strict: the first unreadable row fails the whole list with its own text
  try {
    ProviderTable(db).get_all_providers(AppType::Claude);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
    EXPECT_EQ(e.text(), row.error_);
  }
  // look up: the unreadable id is an error, a readable one a record, an absent one none
  EXPECT_THROW(look_up(loaded, "b"), AppError);
  EXPECT_EQ(look_up(loaded, "a")->id_, "a");
  EXPECT_FALSE(look_up(loaded, "zzz"));

  // plain single-row reads fail; the direct read reports the row
  EXPECT_THROW(ProviderTable(db).load_provider_by_id("b", AppType::Claude), AppError);
  EXPECT_THROW(ProviderTable(db).get_provider_by_id("b", AppType::Claude), AppError);
  EXPECT_EQ(ProviderTable(db).get_unreadable_provider(AppType::Claude, "b"), row);
  EXPECT_FALSE(ProviderTable(db).get_unreadable_provider(AppType::Claude, "a"));
  EXPECT_FALSE(ProviderTable(db).get_unreadable_provider(AppType::Claude, "zzz"));
  EXPECT_TRUE(std::holds_alternative<NotFound>(ProviderTable(db).get_provider_by_id_direct(AppType::Claude, "zzz")));
  EXPECT_TRUE(
      std::holds_alternative<model::Provider>(ProviderTable(db).get_provider_by_id_direct(AppType::Claude, "a")));
}

TEST_F(LenientRead, BrokenSettingsIsReportedBeforeBrokenMeta) {
  sql("UPDATE providers SET settings_config = 'nope' WHERE id = 'b'");
  auto loaded = ProviderTable(db).load_providers(AppType::Claude, false);
  ASSERT_EQ(loaded.unreadable.size(), 1u);
  EXPECT_TRUE(loaded.unreadable[0].error_.starts_with("供应商 b 的 settings_config 无法解析")) << loaded.unreadable[0].error_;
}

TEST_F(LenientRead, WarnSkippedRowsLogsOnlyWhenWarningsAreAdmitted) {
  {
    LogCapture log;
    auto rows = warn_skipped_rows(ProviderTable(db).load_providers(AppType::Claude, false), "开启故障转移");
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(log.count("[warning] 开启故障转移: 跳过读不出来的 b: 供应商 b 的 meta 无法解析"), 1u) << log.text();
  }
  {
    LogCapture log;
    spdlog::default_logger()->set_level(spdlog::level::err);
    auto rows = warn_skipped_rows(ProviderTable(db).load_providers(AppType::Claude, false), "x");
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(log.text(), "");
  }
}

TEST_F(LenientRead, ColumnFaultsOtherThanJsonFailTheWholeRead) {
  struct Case {
    const char* fault;
    const char* repair;
  };
  for (const Case& c : {Case{"UPDATE providers SET sort_index = -1 WHERE id = 'c'", "UPDATE providers SET sort_index = 2 WHERE id = 'c'"},
                        Case{"UPDATE providers SET in_failover_queue = 'yes' WHERE id = 'c'",
                             "UPDATE providers SET in_failover_queue = 0 WHERE id = 'c'"},
                        Case{"UPDATE providers SET created_at = 'soon' WHERE id = 'c'",
                             "UPDATE providers SET created_at = NULL WHERE id = 'c'"}}) {
    SCOPED_TRACE(c.fault);
    sql(c.fault);
    EXPECT_THROW(ProviderTable(db).load_providers(AppType::Claude, false), AppError);
    EXPECT_THROW(ProviderTable(db).load_provider_by_id("c", AppType::Claude), AppError);
    sql(c.repair);
    EXPECT_NO_THROW(ProviderTable(db).load_providers(AppType::Claude, false));
  }
}

TEST_F(LenientRead, InvalidUtf8InAJsonColumnIsAConversionFailure) {
  {
    auto conn = db.lock_conn();
    Statement st(conn, "UPDATE providers SET meta = ?1 WHERE id = 'c'");
    st.bind(1, std::string_view("{\"k\":\"\xC3(\"}")).run();
  }
  auto loaded = ProviderTable(db).load_providers(AppType::Claude, false);
  ASSERT_EQ(loaded.unreadable.size(), 2u);
  EXPECT_EQ(loaded.unreadable[1].id_, "c");
  EXPECT_EQ(ids(loaded.rows), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace vellmar::database
