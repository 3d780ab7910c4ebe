#include "app/lifecycle.h"

#include <thread>

#include "commands/app_state.h"
#include "app/lightweight.h"
#include "app/startup_status.h"
#include "core/error.h"
#include "support/temp_home.h"

namespace vellmar::app {
using commands::AppState;

namespace {

namespace fs = std::filesystem;

class LifecycleTest : public ::testing::Test {
 protected:
  vellmar::testing::TempDir data;
  std::unique_ptr<App> app;
  std::mutex mutex;
  std::vector<std::string> events;  // emitted events and clean-up steps, in order

  void SetUp() override {
    reset_startup_status();
    app = std::make_unique<App>(build_app_context(), data.path(), AppOptions{.async_threads = 2, .blocking_threads = 2});
    install_lifecycle(*app);
    app->windows().create(app->context().windows.front());
    app->windows().show("main");
    app->tray().create(shell::TrayIcon{shell::tray_icon_id, shell::tray_tooltip, true, {}});
    app->events().subscribe([this](const shell::EventMessage& m) { note("event:" + m.name); });
  }
  void TearDown() override { reset_startup_status(); }

  void note(std::string s) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(s));
  }
  std::vector<std::string> noted() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Clean-up hooks that record what ran.
  void record_cleanup() {
    auto& h = app->hooks();
    h.restore_pending_agy_logins = [this] { note("agy"); };
    h.takeover_apps = [] { return std::vector<std::string>{"claude", "codex", "gemini"}; };
    h.detach_clients_to_direct = [this](const std::string& id) {
      if (id == "codex") throw AppError::message("locked");
      note("detach:" + id);
    };
    h.proxy_is_running = [] { return true; };
    h.proxy_stop = [this] { note("proxy-stop"); };
    h.checkpoint_wal = [this] { note("checkpoint"); };
  }
};

TEST_F(LifecycleTest, CloseHidesToTrayWhenMinimizeIsOn) {
  app->main_loop().post([this] { app->windows().request_close("main"); });
  app->main_loop().post([this] { app->end_process(7); });
  EXPECT_EQ(app->run(), 7);  // still running until told otherwise
  auto w = app->windows().get("main");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->visible);
  EXPECT_TRUE(w->skip_taskbar);
  EXPECT_EQ(noted(), (std::vector<std::string>{"event:main-window-visibility-changed"}));
}

TEST_F(LifecycleTest, CloseWithMinimizeOffIsAUserExitEndingWithZero) {
  app->hooks().minimize_to_tray_on_close = [] { return false; };
  app->main_loop().post([this] { app->windows().request_close("main"); });
  EXPECT_EQ(app->run(), 0);
  EXPECT_TRUE(fs::exists(data / ".window-state.json"));
  EXPECT_FALSE(app->tray().get(shell::tray_icon_id));
  EXPECT_TRUE(app->windows().exists("main"));  // the exit does the rest, not the close
}

TEST_F(LifecycleTest, ExitCodes) {
  // Any code other than the restart code ends the process with 0 after the clean-up.
  app->request_exit(5);
  EXPECT_EQ(app->run(), 0);

  // The shell's own request without a code (last window gone) is prevented.
  SetUp();
  app->request_exit(std::nullopt);
  app->main_loop().post([this] { app->end_process(42); });
  EXPECT_EQ(app->run(), 42);

  // The restart code is not prevented: the loop ends with it and the restart flag is set.
  SetUp();
  record_cleanup();
  app->manage(std::make_shared<AppState>(database::Database::init(data / "zq-varnel.db")));
  app->request_exit(restart_exit_code);
  EXPECT_EQ(app->run(), restart_exit_code);
  EXPECT_TRUE(app->restart_requested());
  EXPECT_EQ(noted(), (std::vector<std::string>{"checkpoint"}));  // routed tools stay attached
}

TEST_F(LifecycleTest, SystemExitRunsTheCleanupInOrderAndGoesOnAfterFailures) {
  record_cleanup();
  app->manage(std::make_shared<AppState>(database::Database::init(data / "zq-varnel.db")));
  app->system_exit();
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(noted(), (std::vector<std::string>{"agy", "detach:claude", "detach:gemini", "proxy-stop", "checkpoint"}));
}

TEST_F(LifecycleTest, ReducedStartClosesToAnExitAndSkipsTheCoreCleanup) {
  record_cleanup();
  store_init_error({"db", "too new", "db_version_too_new", 31, 30});
  app->main_loop().post([this] { app->windows().request_close("main"); });
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(noted(), (std::vector<std::string>{"agy"}));  // no AppState: nothing else
  EXPECT_TRUE(fs::exists(data / ".window-state.json"));
}

TEST_F(LifecycleTest, ClosingTheTrayPanelNeverExits) {
  app->hooks().minimize_to_tray_on_close = [] { return false; };
  shell::WindowConfig panel;
  panel.label = "tray-panel";
  app->windows().create(panel);
  app->main_loop().post([this] { app->windows().request_close("tray-panel"); });
  app->main_loop().post([this] { app->end_process(9); });
  EXPECT_EQ(app->run(), 9);
  EXPECT_FALSE(app->windows().exists("tray-panel"));
  EXPECT_TRUE(noted().empty());
}

TEST_F(LifecycleTest, OnlyTheFirstRealPageLoadShowsTheWindow) {
  app->windows().hide("main");
  on_page_load(*app, "main", "about:blank");
  on_page_load(*app, "tray-panel", "http://127.0.0.1/");
  on_page_load(*app, "main", "http://127.0.0.1/", /*finished=*/false);
  EXPECT_FALSE(app->windows().get("main")->visible);
  on_page_load(*app, "main", "http://127.0.0.1/");
  EXPECT_TRUE(app->windows().get("main")->visible);
  app->windows().hide("main");
  on_page_load(*app, "main", "http://127.0.0.1/");  // a reload
  EXPECT_FALSE(app->windows().get("main")->visible);
  EXPECT_EQ(noted(), (std::vector<std::string>{"event:main-window-visibility-changed"}));
}

TEST_F(LifecycleTest, SilentStartKeepsTheWindowHiddenUntilASecondLaunch) {
  app->hooks().silent_startup = [] { return true; };
  app->windows().hide("main");
  on_page_load(*app, "main", "http://127.0.0.1/");
  EXPECT_FALSE(app->windows().get("main")->visible);

  // A second launch in lightweight mode rebuilds the main window and shows it.
  ASSERT_FALSE(enter_lightweight_mode(*app));
  ASSERT_FALSE(app->windows().exists("main"));
  int code = -1;
  std::thread loop([&] { code = app->run(); });
  on_second_instance(*app, {"vellmar", "https://user:pw@example.com/?key=secret"}, "/");
  for (int i = 0; i < 1000; ++i) {
    auto w = app->windows().get("main");
    if (w && w->visible) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app->end_process(0);
  loop.join();
  auto w = app->windows().get("main");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_FALSE(app->lightweight_mode_active);
}

TEST_F(LifecycleTest, LightweightModeEnterAndLeave) {
  std::vector<bool> stored, cache;
  int tray_refreshes = 0;
  app->hooks().set_lightweight_mode_setting = [&](bool v) { stored.push_back(v); };
  app->hooks().set_session_cache_enabled = [&](bool v) { cache.push_back(v); };
  app->hooks().refresh_tray = [&] { ++tray_refreshes; };

  ASSERT_FALSE(enter_lightweight_mode(*app));
  EXPECT_FALSE(app->windows().exists("main"));
  EXPECT_TRUE(app->lightweight_mode_active);
  EXPECT_TRUE(fs::exists(data / ".window-state.json"));  // saved before the window went away
  ASSERT_FALSE(enter_lightweight_mode(*app));            // again, with no window: still succeeds
  EXPECT_TRUE(app->lightweight_mode_active);

  ASSERT_FALSE(exit_lightweight_mode(*app));
  EXPECT_TRUE(app->windows().get("main")->visible);
  EXPECT_FALSE(app->lightweight_mode_active);
  EXPECT_EQ(stored, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(cache, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(tray_refreshes, 3);
}

TEST_F(LifecycleTest, LightweightModeFailures) {
  app->windows().fail_next(shell::WindowOp::Destroy, "busy");
  EXPECT_EQ(enter_lightweight_mode(*app), std::optional<std::string>("销毁主窗口失败: busy"));
  EXPECT_FALSE(app->lightweight_mode_active);
  EXPECT_TRUE(app->windows().exists("main"));

  // A settings file that cannot be written does not stop the change.
  app->hooks().set_lightweight_mode_setting = [](bool) { throw AppError::message("disk full"); };
  ASSERT_FALSE(enter_lightweight_mode(*app));
  EXPECT_TRUE(app->lightweight_mode_active);

  app->windows().fail_next(shell::WindowOp::Create, "no display");
  EXPECT_EQ(exit_lightweight_mode(*app), std::optional<std::string>("创建主窗口失败: no display"));
  EXPECT_TRUE(app->lightweight_mode_active);

  App bare(AppContext{}, data.path(), AppOptions{.async_threads = 1, .blocking_threads = 1});
  bare.lightweight_mode_active = true;
  EXPECT_EQ(exit_lightweight_mode(bare), std::optional<std::string>("主窗口配置未找到"));
  EXPECT_TRUE(bare.lightweight_mode_active);
}

TEST_F(LifecycleTest, PendingPanelShowHappensOnce) {
  shell::WindowConfig panel;
  panel.label = "tray-panel";
  app->windows().create(panel);
  app->panel_show_pending = true;
  finish_pending_panel_show(*app, "tray-panel");
  EXPECT_TRUE(app->windows().get("tray-panel")->visible);
  app->windows().hide("tray-panel");
  finish_pending_panel_show(*app, "tray-panel");
  EXPECT_FALSE(app->windows().get("tray-panel")->visible);
}

}  // namespace
}  // namespace vellmar::app
