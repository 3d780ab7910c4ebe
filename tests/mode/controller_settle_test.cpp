// Settling an application under its switch lock: the unsettled error, the key released at once, the
// coroutine form that keeps the runtime thread free, publishing a mode record and the Claude Desktop
// card migration.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "mode/controller.h"
#include "mode/controller_async.h"
#include "mode/current.h"
#include "mode/operation.h"
#include "mode_fixture.h"
#include "support/helpers.h"

namespace vellmar::mode {
namespace {

namespace asio = boost::asio;
using model::AppType;
using namespace std::chrono_literals;

class SettleFixture : public testing::ModeFixture {
 protected:
  // A published intent whose publish step always fails: its pointer names no provider.
  void leave_unsettled(std::string_view app) {
    write_apps(std::string(R"({")") + std::string(app) +
               R"(": {"pending": {"op": "enter", "files": [], "target": {"pointer": "no-such"}, "published": true}}})");
  }
};

TEST_F(SettleFixture, UnsettledApplicationFailsAndFreesItsKeyAtOnce) {
  leave_unsettled("claude");
  AppError e = error_of([&] { acquire_app_switch_lock(db, AppType::Claude); });
  EXPECT_EQ(e.key(), "mode.unsettled");
  EXPECT_EQ(e.zh().rfind("claude 上一次写配置文件的操作没做完，现在也补不完：", 0), 0u) << e.zh();
  EXPECT_NE(e.zh().find("。本次什么都没做，请排查后重试"), std::string::npos);
  EXPECT_EQ(e.en().rfind("The previous write to claude's config files is unfinished and cannot be completed now: ", 0), 0u);
  EXPECT_TRUE(SwitchLock::try_acquire("claude").owns_lock());
  EXPECT_TRUE(pending_published_flag(paths::app_data_dir(), AppType::Claude).value());  // the intent is kept

  // Another application is not affected; nothing pending settles at once.
  auto guard = acquire_app_switch_lock(db, AppType::Codex);
  EXPECT_EQ(guard.key(), "codex");
  EXPECT_FALSE(pending_published_flag(paths::app_data_dir(), AppType::Codex));
}

TEST_F(SettleFixture, CoroutineFormSettlesOnTheBlockingPool) {
  asio::io_context io;
  std::optional<AppOperationGuard> op_lock = lock_app_operation("gemini");  // the settle check must wait
  auto taken = asio::co_spawn(io, async_acquire_app_switch_lock(db, AppType::Gemini), asio::use_future);
  std::thread runner([&] { io.run(); });
  // The one runtime thread stays free while the settle check waits on the blocking pool.
  std::promise<void> ran;
  asio::post(io, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_EQ(taken.wait_for(50ms), std::future_status::timeout);
  op_lock.reset();
  SwitchLock::Guard guard = taken.get();
  runner.join();
  EXPECT_EQ(guard.key(), "gemini");

  // Unsettled: the error comes through the coroutine and the key is free again.
  guard.unlock();
  leave_unsettled("gemini");
  asio::io_context io2;
  auto failed = asio::co_spawn(io2, async_acquire_app_switch_lock(db, AppType::Gemini), asio::use_future);
  io2.run();
  EXPECT_EQ(error_of([&] { failed.get(); }).key(), "mode.unsettled");
  EXPECT_TRUE(SwitchLock::try_acquire("gemini").owns_lock());
}

TEST_F(SettleFixture, PublishesModeRecordAndMigratesTheDesktopCard) {
  run_app_mode_operation(db, AppType::Codex, pending_target_for_state(ModeState{Mode::Proxy, true, "r", std::nullopt}));
  EXPECT_EQ(current_mode_for_app(AppType::Codex), (ModeState{Mode::Proxy, true, "r", std::nullopt}));

  save(AppType::ClaudeDesktop, provider("card", "Card"));
  migrate_claude_desktop_mapping_card(db, ModeState{std::nullopt, false, std::nullopt, Contract{2, "k", {}}}, "card");
  EXPECT_EQ(current_mode_for_app(AppType::ClaudeDesktop), (ModeState{Mode::Proxy, true, "card", Contract{2, "k", {}}}));
  EXPECT_EQ(settings::get_current_provider_setting(AppType::ClaudeDesktop), "claude-desktop-official");
  EXPECT_TRUE(load_app_provider(db, AppType::ClaudeDesktop, "claude-desktop-official"));
}

}  // namespace
}  // namespace vellmar::mode
