// Background tasks: the fixed-period timers that skip missed ticks, and the session-usage import run.
#include "app/background.h"

#include <atomic>
#include <future>
#include <thread>

#include "app/context.h"
#include "database/database.h"
#include "support/temp_home.h"

namespace vellmar::app {
using commands::AppState;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PeriodicTimer, NextTickSkipsTicksThatFellDueDuringARun) {
  const Clock::time_point t0{};
  const auto p = 10s;
  struct Case {
    std::uint64_t last;
    Clock::duration now;
    std::uint64_t index;
  } cases[] = {
      {0, 0s, 1},   // a run that ended at once waits for the next tick
      {0, 3s, 1},   {0, 10s, 1},  // a tick due exactly now runs now
      {0, 35s, 4},  // ticks 1 to 3 passed during the run: skipped, not made up
      {3, 31s, 4},  {4, 40s, 5},
  };
  for (const auto& c : cases) {
    std::uint64_t k = 0;
    auto at = next_tick_after(t0, p, c.last, t0 + c.now, &k);
    EXPECT_EQ(k, c.index) << c.last << " " << c.now.count();
    EXPECT_EQ(at, t0 + p * static_cast<int>(c.index));
  }
}

TEST(PeriodicTimer, RepeatsWithoutOverlappingRuns) {
  runtime::Runtime rt(2, 2);
  struct Counts {
    std::atomic<int> active{0}, most{0}, runs{0};
    std::promise<void> enough;
  };
  auto c = std::make_shared<Counts>();
  auto timer = PeriodicTimer::start(rt, 1ms, [c, &rt](std::function<void()> done) {
    int now = ++c->active;
    c->most = std::max(c->most.load(), now);
    // A run far longer than the period, finished from the blocking pool.
    rt.spawn_blocking([c, done] {
      std::this_thread::sleep_for(5ms);
      --c->active;
      if (++c->runs == 4) c->enough.set_value();
      done();
    });
  });
  ASSERT_EQ(c->enough.get_future().wait_for(30s), std::future_status::ready);
  timer->cancel();
  EXPECT_EQ(c->most.load(), 1);
  rt.shutdown();
}

class SessionUsageTest : public ::testing::Test {
 protected:
  vellmar::testing::TempDir data;
  std::unique_ptr<App> app;
  std::shared_ptr<AppState> state;
  BackgroundServices services;
  std::mutex mutex;
  std::vector<std::string> calls;
  bool auto_sync = false;

  void SetUp() override {
    app = std::make_unique<App>(build_app_context(), data.path(), AppOptions{.async_threads = 2, .blocking_threads = 2});
    state = std::make_shared<AppState>(database::Database::init(data / "zq-varnel.db"));
    services.backfill_usage_costs = [this](const database::Database&) { note("backfill"); };
    services.sync_session_usage = [this](const database::Database&) -> std::uint64_t {
      note("sync");
      return 0;
    };
    services.session_auto_sync_enabled = [this] { return auto_sync; };
  }
  void TearDown() override { app.reset(); }
  void note(std::string s) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> run(bool at_start) {
    std::promise<void> done;
    run_session_usage_import(*app, state, services, at_start, [&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

TEST_F(SessionUsageTest, AutoSyncOffStillBackfillsAtStartAndLaterTicksDoNothing) {
  EXPECT_EQ(run(true), (std::vector<std::string>{"backfill"}));
  // A later tick neither imports nor takes the lock (held here: the run must not wait for it).
  std::lock_guard held(session_usage_lock());
  EXPECT_TRUE(run(false).empty());
}

TEST_F(SessionUsageTest, AutoSyncOnImportsUnderTheLock) {
  auto_sync = true;
  EXPECT_EQ(run(true), (std::vector<std::string>{"backfill", "sync"}));
  EXPECT_EQ(run(false), (std::vector<std::string>{"sync"}));
}

}  // namespace
}  // namespace vellmar::app
