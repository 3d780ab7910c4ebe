// The request-log page: filters, ordering, the page offset, and when the cached total is reused.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "core/paths.h"
#include "database/database.h"
#include "database/request_logs.h"
#include "database/sqlite.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

using vellmar::testing::TempHome;

struct LogDb {
  TempHome home;
  Database db = Database::init(paths::get_app_config_dir() / std::string(DB_FILE_NAME));

  void add(const std::string& id, const std::string& provider, const std::string& model, std::int64_t at,
           int status = 200) {
    auto conn = db.lock_conn();
    Statement(conn,
              "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
              "created_at) VALUES (?1, ?2, 'claude', ?3, 5, ?4, ?5)")
        .bind(1, id).bind(2, provider).bind(3, model).bind(4, status).bind(5, at).run();
  }
  const RequestLogCountCache* cache() const { return db.request_log_count_cache().value.get(); }
};

TEST(RequestLogs, PagesAreNewestFirstWithProviderNames) {
  LogDb t;
  {
    auto conn = t.db.lock_conn();
    exec(conn, "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('p1', 'claude', 'Mine', '{}')");
  }
  t.add("a", "p1", "m1", 10);
  t.add("b", "_codex_session", "m1", 30);
  t.add("c", "zz", "m2", 20, 500);
  auto page = query_request_logs(t.db, {}, 0, 2);
  EXPECT_EQ(page.total, 3u);
  ASSERT_EQ(page.data.size(), 2u);
  EXPECT_EQ(page.data[0].request_id, "b");
  EXPECT_EQ(page.data[0].provider_name, "Codex (Session)");
  EXPECT_EQ(page.data[1].provider_name, "zz");
  auto second = query_request_logs(t.db, {}, 1, 2);
  ASSERT_EQ(second.data.size(), 1u);
  EXPECT_EQ(second.data[0].provider_name, "Mine");

  EXPECT_EQ(query_request_logs(t.db, {.provider_name = "Mine"}, 0, 10).total, 1u);
  EXPECT_EQ(query_request_logs(t.db, {.status_code = 500}, 0, 10).total, 1u);
  EXPECT_EQ(query_request_logs(t.db, {.start_date = 20, .end_date = 30}, 0, 10).total, 2u);

  // Far beyond the last row, including a page whose 32-bit product would wrap: empty, full total.
  auto beyond = query_request_logs(t.db, {}, std::numeric_limits<std::uint32_t>::max(), 1u << 31);
  EXPECT_TRUE(beyond.data.empty());
  EXPECT_EQ(beyond.total, 3u);
}

TEST(RequestLogs, PageOffsetIsComputedIn64BitsAndSaturates) {
  EXPECT_EQ(request_log_page_offset(3, 50), 150);
  EXPECT_EQ(request_log_page_offset(1u << 20, 1u << 20), std::int64_t{1} << 40);
  EXPECT_EQ(request_log_page_offset(std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max()),
            std::numeric_limits<std::int64_t>::max());
}

TEST(RequestLogs, CountCacheIsReusedOnlyWhileProvablyRight) {
  LogDb t;
  t.add("a", "p", "m1", 10);
  t.add("b", "p", "m1", 20);
  t.add("c", "p", "m2", 30);

  query_request_logs(t.db, {}, 0, 1);
  const auto* first = t.cache();
  query_request_logs(t.db, {}, 1, 1);  // turning a page reuses the count
  EXPECT_EQ(t.cache(), first);

  t.add("d", "p", "m1", 40);  // a write in between counts again
  EXPECT_EQ(query_request_logs(t.db, {}, 0, 1).total, 4u);
  EXPECT_NE(t.cache(), first);

  auto expect_reuse = [&](const LogFilters& f, bool reused, std::uint32_t total, const char* label) {
    const auto* before = t.cache();
    EXPECT_EQ(query_request_logs(t.db, f, 0, 1).total, total) << label;
    EXPECT_EQ(t.cache() == before, reused) << label;
  };
  expect_reuse({.end_date = 15}, false, 1, "end bound added");
  expect_reuse({.end_date = 15}, true, 1, "same end bound");
  expect_reuse({.end_date = 25}, false, 2, "end moved over a row");
  expect_reuse({.end_date = 28}, true, 2, "end moved over no row");
  expect_reuse({.end_date = 22}, false, 2, "end moved earlier");
  expect_reuse({}, false, 4, "end removed");
  expect_reuse({.model = "m1"}, false, 3, "other model");
  expect_reuse({.model = "m1"}, true, 3, "same model");
}

TEST(RequestLogs, FilterKeyTellsValuesApart) {
  const std::vector<LogFilters> filters = {
      {},
      {.app_type = ""},
      {.model = ""},
      {.model = "a|b"},
      {.model = "a", .status_code = 0},
      {.provider_name = "a", .model = "b"},
      {.provider_name = "a|b"},
      {.status_code = 200},
      {.start_date = 200},
      {.start_date = -1},
      {.model = "a\\", .status_code = 1},
  };
  std::set<std::string> keys;
  for (const auto& f : filters) keys.insert(request_log_filter_key(f));
  EXPECT_EQ(keys.size(), filters.size());
  EXPECT_EQ(request_log_filter_key({.end_date = 5}), request_log_filter_key({}));
}

}  // namespace
}  // namespace vellmar::database
