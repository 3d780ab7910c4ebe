#include "database/dao/usage_rollup.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>

#include "dao_fixture.h"
#include "database/request_logs.h"

namespace vellmar::database::dbtest {
namespace {

using namespace std::chrono;
using namespace date::literals;

std::int64_t unix_of(date::sys_seconds t) { return t.time_since_epoch().count(); }

TEST(RollupCutoff, IsLocalMidnightOfTheDayAfterTheRetentionDay) {
  const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
  // 2026-12-16 10:00 in Berlin (UTC+1), 30 days: midnight starting 2026-11-17 local = 2026-11-16 23:00Z.
  const auto now = berlin->to_sys(date::local_days{2026_y / 12 / 16} + 10h);
  EXPECT_EQ(rollup_cutoff(now, 30, berlin), unix_of(date::sys_days{2026_y / 11 / 16} + 23h));
  // Berlin's spring-forward is at 02:00, so its midnight exists: 2026-03-29 00:00 = 03-28 23:00Z.
  const auto spring = berlin->to_sys(date::local_days{2026_y / 3 / 29} + 12h);
  EXPECT_EQ(rollup_cutoff(spring, 1, berlin), unix_of(date::sys_days{2026_y / 3 / 28} + 23h));
}

TEST(RollupCutoff, MidnightInAClockChangeTakesOneOClockOrTheEarlierInstant) {
  // Havana moves its clocks at midnight: on 2026-03-08 00:00 does not exist (00:00 CST -> 01:00 CDT),
  // and on 2026-11-01 00:00 to 01:00 happens twice.
  const date::time_zone* havana = date::locate_zone("America/Havana");
  const auto day_before_spring = havana->to_sys(date::local_days{2026_y / 3 / 8} + 12h);
  EXPECT_EQ(rollup_cutoff(day_before_spring, 1, havana), unix_of(date::sys_days{2026_y / 3 / 8} + 5h));  // 01:00 CDT
  const auto day_before_fall = havana->to_sys(date::local_days{2026_y / 11 / 1} + 12h);
  EXPECT_EQ(rollup_cutoff(day_before_fall, 1, havana), unix_of(date::sys_days{2026_y / 11 / 1} + 4h));  // 00:00 CDT
}

TEST(RollupCutoff, OutOfRangeTimesFail) {
  const date::time_zone* utc = date::locate_zone("UTC");
  try {
    rollup_cutoff(system_clock::time_point{}, 4'000'000'000u, utc);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "rollup cutoff overflow");
  }
}

TEST(DedupSql, AliasesMustBePlainIdentifiers) {
  EXPECT_NO_THROW(session_dedup_predicate_sql("l"));
  for (const char* bad : {"", "1x", "l; DROP TABLE x", "a.b", "l--"}) EXPECT_THROW(session_dedup_predicate_sql(bad), AppError);
}

class UsageRollup : public DaoTest {
 protected:
  struct Row {
    std::string id;
    std::string app = "claude";
    std::string provider = "p1";
    std::string model = "m";
    std::optional<std::string> request_model;
    std::int64_t input = 10, output = 20, cache_read = 0, cache_creation = 0, semantics = 2;
    std::string cost = "0";
    std::int64_t latency = 100, status = 200;
    std::int64_t created_at = 0;
    std::string source = "proxy";
  };
  void insert(const Row& r) {
    auto conn = db.lock_conn();
    Statement st(conn,
                 "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, request_model, "
                 "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, input_token_semantics, "
                 "total_cost_usd, latency_ms, status_code, created_at, data_source) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    st.bind(1, r.id).bind(2, r.provider).bind(3, r.app).bind(4, r.model).bind(5, r.request_model)
        .bind(6, r.input).bind(7, r.output).bind(8, r.cache_read).bind(9, r.cache_creation).bind(10, r.semantics)
        .bind(11, r.cost).bind(12, r.latency).bind(13, r.status).bind(14, r.created_at).bind(15, r.source);
    st.run();
  }
  // Ids of the request-log rows that `condition` (over alias x) keeps, in id order.
  std::vector<std::string> kept(const std::string& condition) {
    return rows("SELECT request_id FROM proxy_request_logs x WHERE " + condition + " ORDER BY request_id");
  }
  const std::int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t old = now - 40 * 86400;
};

TEST_F(UsageRollup, OldRowsFoldIntoDailyRowsAndLaterFoldsAddUp) {
  Row a{.id = "a", .cost = "0.5", .latency = 100, .created_at = old};
  Row b{.id = "b", .cost = "0.25", .latency = 300, .status = 500, .created_at = old};
  Row codex{.id = "c", .app = "codex", .model = "gpt", .input = 1000, .cache_read = 400, .semantics = 0,
            .created_at = old};
  Row recent{.id = "r", .created_at = now - 3600};
  for (const Row& r : {a, b, codex, recent}) insert(r);

  EXPECT_EQ(database::UsageRollupTable(db).rollup_and_prune(30), 3u);
  EXPECT_EQ(rows("SELECT request_id FROM proxy_request_logs"), std::vector<std::string>{"r"});
  const std::string day = text("SELECT date(" + std::to_string(old) + ", 'unixepoch', 'localtime')");
  EXPECT_EQ(rows("SELECT date || '|' || request_count || '|' || success_count || '|' || input_tokens || '|' || "
                 "input_token_semantics || '|' || total_cost_usd || '|' || avg_latency_ms FROM usage_daily_rollups "
                 "WHERE app_type = 'claude'"),
            std::vector<std::string>{day + "|2|1|20|2|0.75|200"});
  EXPECT_EQ(count("SELECT input_tokens FROM usage_daily_rollups WHERE app_type = 'codex'"), 600);

  Row c{.id = "d", .cost = "1", .latency = 500, .created_at = old};
  insert(c);
  EXPECT_EQ(database::UsageRollupTable(db).rollup_and_prune(30), 1u);
  EXPECT_EQ(rows("SELECT request_count || '|' || success_count || '|' || total_cost_usd || '|' || avg_latency_ms "
                 "FROM usage_daily_rollups WHERE app_type = 'claude'"),
            std::vector<std::string>{"3|2|1.75|300"});
  EXPECT_EQ(database::UsageRollupTable(db).rollup_and_prune(30), 0u);
}

TEST_F(UsageRollup, AFailingStepLeavesNeitherRollupsNorDeletions) {
  insert(Row{.id = "a", .created_at = old});
  sql("CREATE TRIGGER no_delete BEFORE DELETE ON proxy_request_logs BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  try {
    database::UsageRollupTable(db).rollup_and_prune(30);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "Pruning old logs failed: kept");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_daily_rollups"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_request_logs"), 1);
  sql("DROP TRIGGER no_delete");
  EXPECT_EQ(database::UsageRollupTable(db).rollup_and_prune(30), 1u);
}

TEST_F(UsageRollup, SessionRowsDuplicatingAProxiedRequestAreLeftOutInEveryForm) {
  struct Case {
    const char* name;
    Row proxy;
    Row session;
    bool duplicate;
  };
  const std::int64_t t = old;
  const Row codex_proxy{.id = "p", .app = "codex", .provider = "prov", .model = "openai/gpt-5", .cache_creation = 0,
                        .created_at = t};
  const Row codex_session{.id = "s", .app = "codex", .provider = "_codex_session", .model = "GPT-5",
                          .created_at = t + 30, .source = "codex_session"};
  std::vector<Case> cases = {
      {"prefix and case differ, 30 s apart", codex_proxy, codex_session, true},
      {"601 s apart", codex_proxy, [&] { Row s = codex_session; s.created_at = t + 601; return s; }(), false},
      {"600 s apart", codex_proxy, [&] { Row s = codex_session; s.created_at = t - 600; return s; }(), true},
      {"claude session log vs claude-desktop proxy",
       Row{.id = "p", .app = "claude-desktop", .model = "claude-x", .created_at = t},
       Row{.id = "s", .app = "claude", .provider = "_session", .model = "claude-x", .created_at = t,
           .source = "session_log"},
       true},
      {"codex session vs proxy of another app", [&] { Row p = codex_proxy; p.app = "gemini"; return p; }(),
       codex_session, false},
      {"unknown session model", [&] { Row p = codex_proxy; p.model = "other"; return p; }(),
       [&] { Row s = codex_session; s.model = "unknown"; return s; }(), true},
      {"failed proxy request", [&] { Row p = codex_proxy; p.status = 502; return p; }(), codex_session, false},
      {"other tokens", codex_proxy, [&] { Row s = codex_session; s.output = 21; return s; }(), false},
      {"request model matches a codex session", [&] { Row p = codex_proxy; p.model = "mapped"; p.request_model = "x/gpt-5"; return p; }(),
       codex_session, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM proxy_request_logs; DELETE FROM usage_daily_rollups;");
    insert(c.proxy);
    insert(c.session);
    const std::vector<std::string> want = c.duplicate ? std::vector<std::string>{"p"} : std::vector<std::string>{"p", "s"};
    EXPECT_EQ(kept(session_dedup_predicate_sql("x")), want);
    // One proxy row and one session row: the set form driven from the proxy rows (no filter at all when
    // the proxy row failed).
    const std::string set_form = database::UsageRollupTable(db).usage_summary("x", std::nullopt, std::nullopt);
    EXPECT_NE(set_form.find(c.proxy.status == 200 ? "dedup_p" : "1 = 1"), std::string::npos);
    EXPECT_EQ(kept(set_form), want);
    // More successful proxy rows than session rows: the correlated form.
    insert(Row{.id = "q", .app = "gemini", .model = "zzz", .input = 77, .created_at = t});
    insert(Row{.id = "qq", .app = "gemini", .model = "zzz", .input = 78, .created_at = t});
    const std::string correlated = database::UsageRollupTable(db).usage_summary("x", t - 10, t + 10);
    EXPECT_NE(correlated.find("proxy_dedup"), std::string::npos);
    std::vector<std::string> want_q = want;
    want_q.insert(want_q.begin() + 1, {"q", "qq"});
    EXPECT_EQ(kept(correlated), want_q);

    EXPECT_EQ(database::UsageRollupTable(db).rollup_and_prune(30), 4u);  // duplicates are deleted too
    EXPECT_EQ(count("SELECT COALESCE(SUM(request_count), 0) FROM usage_daily_rollups"), c.duplicate ? 3 : 4);
  }
}

TEST_F(UsageRollup, RangesWithoutOneSideNeedNoFilter) {
  insert(Row{.id = "s", .app = "codex", .created_at = 1000, .source = "codex_session"});
  EXPECT_EQ(database::UsageRollupTable(db).usage_summary("l", 0, 5000), "1 = 1");
  insert(Row{.id = "p", .app = "codex", .created_at = 100000});
  EXPECT_EQ(database::UsageRollupTable(db).usage_summary("l", 0, 5000),
            "1 = 1");  // the proxy row lies outside the widened range
  EXPECT_NE(database::UsageRollupTable(db).usage_summary("l", 0, 100000), "1 = 1");
}

TEST_F(UsageRollup, PrunedGeminiSessionRowsLeaveTombstones) {
  insert(Row{.id = "g1", .app = "gemini", .provider = "_gemini_session", .created_at = old, .source = "gemini_session"});
  EXPECT_EQ(database::UsageRollupTable(db).rollup_and_prune(30), 1u);
  insert(Row{.id = "g1", .app = "gemini", .provider = "_gemini_session", .created_at = old, .source = "gemini_session"});
  EXPECT_EQ(database::UsageRollupTable(db).rollup_and_prune(30), 1u);
  EXPECT_EQ(rows("SELECT data_source || '|' || request_id || '|' || semantic_id || '|' || has_entry_id "
                 "FROM session_usage_dedup"),
            std::vector<std::string>{"gemini_session|g1|g1|1"});
}

TEST_F(UsageRollup, RequestLogPagesShareTheDedupPieces) {
  RequestLogSqlPieces pieces;
  add_usage_dedup_pieces(pieces);
  EXPECT_EQ(pieces.fresh_input_tokens_sql, app_type_case_sql("l."));
  auto conn = db.lock_conn();
  EXPECT_EQ(pieces.dedup_condition(conn, std::nullopt, std::nullopt), "1 = 1");
}

}  // namespace
}  // namespace vellmar::database::dbtest
