// The mode reads: never failing, direct by default, routed only with local routing and mode proxy.
#include <gtest/gtest.h>

#include "mode/current.h"
#include "mode_fixture.h"
#include "support/log_capture.h"

namespace vellmar::mode {
namespace {

using model::AppType;
using vellmar::testing::LogCapture;

class CurrentMode : public testing::ModeFixture {};

TEST_F(CurrentMode, RecordsFlagsAndDefaults) {
  // No file: direct everywhere, no warning.
  LogCapture quiet;
  EXPECT_EQ(current_mode_for_app(AppType::Claude), ModeState{});
  EXPECT_EQ(read_takeover_flags(), (std::array<bool, 6>{}));
  EXPECT_TRUE(quiet.warnings().empty());

  write_apps(R"({
    "claude": {"mode": "proxy", "attached": true, "proxy_route": "r1"},
    "codex": {"mode": "direct", "proxy_route": "left-over"},
    "gemini": {"mode": "proxy"},
    "agy": {"mode": "proxy", "attached": false},
    "opencode": {"mode": "proxy"}
  })");
  ModeState claude = current_mode_for_app(AppType::Claude);
  EXPECT_EQ(claude.mode_, Mode::Proxy);
  EXPECT_TRUE(claude.attached_);
  EXPECT_EQ(claude.proxy_route_, "r1");
  EXPECT_EQ(current_mode_for_app(AppType::GrokBuild), ModeState{});  // no entry
  EXPECT_EQ(current_mode_for_app(AppType::OpenCode), ModeState{});   // no local routing

  // claude, codex, gemini, grokbuild, claude-desktop, agy; detached agy is still routed.
  EXPECT_EQ(read_takeover_flags(), (std::array<bool, 6>{true, false, true, false, false, true}));
  const std::array<AppType, 3> some = {AppType::OpenCode, AppType::Agy, AppType::Codex};
  EXPECT_EQ(routed_flags_of(some), (std::vector<bool>{false, true, false}));
  auto all = routed_flags_all();
  EXPECT_EQ(std::count(all.begin(), all.end(), true), 3);
  EXPECT_TRUE(any_app_in_proxy_mode());
}

TEST_F(CurrentMode, UnreadableFileIsDirectWithAWarning) {
  std::filesystem::create_directories(paths::app_data_dir() / "live-state.json");  // a folder: reads fail
  LogCapture logs;
  EXPECT_EQ(current_mode_for_app(AppType::OpenCode), ModeState{});
  EXPECT_TRUE(logs.warnings().empty());  // the file is not touched for an application without routing

  EXPECT_EQ(current_mode_for_app(AppType::Codex), ModeState{});
  EXPECT_TRUE(logs.has_warning_containing("读取 codex 的模式状态失败，按直连处理: "));
  EXPECT_EQ(read_takeover_flags(), (std::array<bool, 6>{}));
  EXPECT_FALSE(any_app_in_proxy_mode());
  EXPECT_TRUE(logs.has_warning_containing("读取模式状态失败，按直连处理: "));
}

TEST_F(CurrentMode, RouteProviderId) {
  save(AppType::Claude, provider("live"));
  write_apps(R"({
    "claude": {"mode": "proxy", "proxy_route": "live"},
    "codex": {"mode": "proxy", "proxy_route": "deleted"},
    "gemini": {"mode": "proxy"},
    "agy": {"mode": "direct", "proxy_route": "live"}
  })");
  LogCapture logs;
  EXPECT_EQ(route_provider_id(db, AppType::Claude), "live");
  EXPECT_FALSE(route_provider_id(db, AppType::Gemini));
  EXPECT_FALSE(route_provider_id(db, AppType::Agy));
  EXPECT_TRUE(logs.warnings().empty());
  EXPECT_FALSE(route_provider_id(db, AppType::Codex));
  EXPECT_EQ(logs.warnings(), (std::vector<std::string>{"codex 的代理路由 deleted 在数据库中不存在，按直连指针处理"}));
}

}  // namespace
}  // namespace vellmar::mode
