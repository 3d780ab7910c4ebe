// Wire forms of the usage statistics records, the detail-token sums, and the Codex usage reset.
#include <gtest/gtest.h>

#include <cmath>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/codex_usage_reset.h"
#include "database/database.h"
#include "database/services.h"
#include "database/sqlite.h"
#include "database/usage_records.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

TEST(UsageRecords, JsonFormsKeepEveryKeyInOrder) {
  UsageTrendPoint p{"2024-01-02", 3, "0.125", 100, 60, 40, 5, 7};
  EXPECT_EQ(to_json(p),
            R"({"date":"2024-01-02","requestCount":3,"totalCost":"0.125","totalTokens":100,"totalInputTokens":60,)"
            R"("totalOutputTokens":40,"totalCacheCreationTokens":5,"totalCacheReadTokens":7})");
  ModelStats s;
  s.model = "m";
  s.request_count = 2;
  s.total_cost = "1.5";
  s.avg_cost_per_request = "0.75";
  s.success_rate = 0.95f;
  EXPECT_EQ(to_json(s),
            R"({"model":"m","requestCount":2,"totalTokens":0,"totalCost":"1.5","avgCostPerRequest":"0.75",)"
            R"("successRate":0.95,"cacheReadTokens":0,"cacheableInputTokens":0,"speedOutputTokens":0,)"
            R"("speedGenerationMs":0,"estSpeedOutputTokens":0,"estSpeedDurationMs":0,"firstTokenMedianMs":null,)"
            R"("estFirstTokenMedianMs":null})");
  s.success_rate = std::nanf("");
  s.first_token_median_ms = 12;
  const std::string nan_form = to_json(s);
  EXPECT_NE(nan_form.find(R"("successRate":null)"), std::string::npos);
  EXPECT_NE(nan_form.find(R"("firstTokenMedianMs":12,)"), std::string::npos);
  EXPECT_EQ(format_float32(1.0f), "1.0");
  EXPECT_EQ(format_float32(1e-7f), "1e-7");
}

TEST(UsageRecords, DetailTokenSums) {
  auto usage = json::parse(R"({"inputTokens":10,
    "inputTokensDetails":[{"cached_tokens":5},{"cached_tokens":7},{"cached_tokens":-1},{"cached_tokens":"5"},
                          {"cached_tokens":1.5},{}],
    "outputTokensDetails":{"reasoning_tokens":9}})");
  auto split = split_session_tokens(usage.as_object());
  EXPECT_EQ(split.cached_input, 12u);
  EXPECT_EQ(split.reasoning, 0u);  // not an array
  EXPECT_EQ(split.fresh_input, 0u);  // cached above input: 0, not negative
  EXPECT_EQ(sum_detail_tokens(nullptr, "/x"), 0u);
  auto arr = json::parse(R"([{"a":{"b":2}},{"a":{"b":3}}])");
  EXPECT_EQ(sum_detail_tokens(&arr, "/a/b"), 5u);
}

TEST(CodexUsageReset, RemovesOnlyCodexRowsAndResetsTheImporter) {
  vellmar::testing::TempHome home;
  int resets = 0;
  Database db = Database::init(paths::get_app_config_dir() / std::string(DB_FILE_NAME),
                               {.reset_codex_import_state = [&] { ++resets; }});
  {
    auto conn = db.lock_conn();
    exec(conn,
         "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
         "created_at, data_source) VALUES ('codex', '_codex_session', 'codex', 'm', 0, 200, 1, 'codex_session'),"
         "('proxy', 'p', 'claude', 'm', 0, 200, 1, 'proxy'), ('other', '_session', 'claude', 'm', 0, 200, 1, "
         "'session_log');");
  }

  // A failing deletion leaves every row and the importer state alone.
  {
    auto conn = db.lock_conn();
    exec(conn, "CREATE TRIGGER no_delete BEFORE DELETE ON proxy_request_logs BEGIN SELECT RAISE(ABORT, 'blocked'); END;");
  }
  EXPECT_THROW(reset_codex_usage(db), AppError);
  EXPECT_EQ(resets, 0);
  {
    auto conn = db.lock_conn();
    EXPECT_EQ(dbtest::q_int(conn, "SELECT COUNT(*) FROM proxy_request_logs"), 3);
    exec(conn, "DROP TRIGGER no_delete;");
  }

  reset_codex_usage(db);
  EXPECT_EQ(resets, 1);
  {
    auto conn = db.lock_conn();
    EXPECT_EQ(dbtest::q_rows(conn, "SELECT request_id FROM proxy_request_logs ORDER BY request_id"),
              (std::vector<std::string>{"other", "proxy"}));
  }
  reset_codex_usage(db);  // nothing left to delete: still succeeds and still resets
  EXPECT_EQ(resets, 2);
}

}  // namespace
}  // namespace vellmar::database
