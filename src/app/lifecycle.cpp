#include "app/lifecycle.h"

#include <chrono>
#include <future>
#include <thread>

#include <spdlog/spdlog.h>

#include "commands/app_state.h"
#include "app/lightweight.h"
#include "app/startup_status.h"
#include "core/error.h"
#include "core/log_safe_url.h"
#include "services/direct/claude_tombstones.h"
#include "shell/window_fit.h"
#include "shell/window_state.h"

namespace vellmar::app {

namespace {

constexpr auto system_exit_wait = std::chrono::seconds(8);

}  // namespace

void try_window(const char* what, const std::function<void()>& op) {
  try {
    op();
  } catch (const std::exception& e) {
    spdlog::debug("[Window] {} 失败: {}", what, e.what());
  } catch (...) {
    spdlog::debug("[Window] {} 失败: unknown error", what);
  }
}

void install_lifecycle(App& app) {
  app.windows().set_close_handler([&app](const std::string& label) { return on_window_close_requested(app, label); });
  // The shell's own exit request when the last window has gone: no code.
  app.windows().set_last_window_closed_handler([&app] { app.request_exit(std::nullopt); });
  app.set_run_event_handler([&app](RunEvent& event) { on_run_event(app, event); });
}

// ---- windows ----

void show_main_window(App& app) {
  auto& w = app.windows();
  if (!w.exists("main")) return;
  try_window("取消任务栏隐藏", [&] { w.set_skip_taskbar("main", false); });
  try_window("取消最小化", [&] { w.set_minimized("main", false); });
  bool shown = false;
  try_window("显示主窗口", [&] {
    w.show("main");
    shown = true;
  });
  shell::fit_window_to_monitor(w, "main");
  try_window("聚焦主窗口", [&] { w.focus("main"); });
  if (shown) app.events().emit(visibility_event);
}

void hide_main_window_to_tray(App& app) {
  auto& w = app.windows();
  try {
    w.hide("main");
  } catch (const std::exception& e) {
    spdlog::warn("主窗口隐藏失败: {}", e.what());
    return;
  }
  app.events().emit(visibility_event);
  try_window("隐藏任务栏图标", [&] { w.set_skip_taskbar("main", true); });
  spdlog::info("关闭请求已处理：最小化到托盘");
}

// ---- second launch ----

void on_second_instance(App& app, std::vector<std::string> args, std::string /*cwd*/) {
  spdlog::info("=== Single Instance Callback Triggered ===");
  app.runtime().spawn_blocking([&app, args = std::move(args)] {
    std::lock_guard lock(app.second_launch_mutex);
    spdlog::debug("Args count: {}", args.size());
    for (std::size_t i = 0; i < args.size(); ++i)
      spdlog::debug("  arg[{}]: {}", i, logsafe::sanitize_url_for_log(args[i]));
    // Window work belongs to the event loop; wait for it so that launches are handled one at a time.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    app.main_loop().post([&app, done] {
      if (app.lightweight_mode_active) {
        if (auto err = exit_lightweight_mode(app)) spdlog::error("退出轻量模式重建窗口失败: {}", *err);
      }
      if (app.windows().exists("main")) show_main_window(app);
      done->set_value();
    });
    finished.wait_for(std::chrono::seconds(30));
  });
}

// ---- page load ----

void on_page_load(App& app, const std::string& label, const std::string& url, bool finished) {
  if (label != "main" || !finished) return;
  if (url.rfind("about:", 0) == 0) return;
  if (app.page_loaded.exchange(true)) return;
  if (app.hooks().silent_startup()) return;
  auto& w = app.windows();
  if (!w.exists("main")) return;
  shell::fit_window_to_monitor(w, "main");
  try_window("显示主窗口", [&] {
    w.show("main");
    app.events().emit(visibility_event);
  });
  spdlog::info("主页面加载完成，主窗口已显示");
}

// ---- close requests ----

bool on_window_close_requested(App& app, const std::string& label) {
  if (label == "tray-panel") return false;
  spdlog::info("收到窗口关闭请求: label={}", label);
  auto init_error = init_error_snapshot();
  if (init_error && init_error->kind == std::string("db_version_too_new")) {
    app.request_exit(0);
    return true;
  }
  if (app.hooks().minimize_to_tray_on_close()) {
    if (label == "main") {
      hide_main_window_to_tray(app);
    } else {
      try {
        app.windows().hide(label);
        app.events().emit(visibility_event);
        app.windows().set_skip_taskbar(label, true);
        spdlog::info("关闭请求已处理：最小化到托盘");
      } catch (const std::exception& e) {
        spdlog::warn("主窗口隐藏失败: {}", e.what());
      }
    }
    return true;
  }
  spdlog::info("关闭请求已处理：退出应用");
  app.request_exit(0);
  return true;
}

// ---- run events ----

void on_run_event(App& app, RunEvent& event) {
  if (event.kind == RunEventKind::ExitRequested) {
    if (!event.code) {
      spdlog::info("运行时触发退出请求（无存活窗口），阻止退出以保持托盘后台运行");
      event.prevented = true;
      return;
    }
    if (*event.code == restart_exit_code) {
      spdlog::info("收到重启请求 (code={})，交由桌面外壳自行重启", *event.code);
      app.set_restart_requested();
      return;
    }
    spdlog::info("收到用户主动退出请求 (code={})，开始清理...", *event.code);
    event.prevented = true;
    app.runtime().spawn([&app] {
      save_window_state_before_exit(app);
      exit_cleanup(app);
      remove_tray_icon_on_exit(app);
      spdlog::info("清理完成，退出应用");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Whatever code was asked for, a user exit ends with 0.
      app.end_process(0);
    });
    return;
  }
  // The final exit event.
  if (app.restart_requested()) {
    checkpoint_wal_on_restart(app);
    return;
  }
  spdlog::info("系统终止应用，开始退出清理...");
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  app.runtime().spawn([&app, done] {
    exit_cleanup(app);
    done->set_value();
  });
  if (finished.wait_for(system_exit_wait) != std::future_status::ready) {
    spdlog::warn("退出清理 {} 秒内没做完，直接退出", system_exit_wait.count());
    app.abandon_tasks = true;
  }
}

// ---- clean-up ----

void exit_cleanup(App& app) {
  auto& h = app.hooks();
  if (h.restore_pending_agy_logins) {
    try {
      h.restore_pending_agy_logins();
    } catch (const std::exception& e) {
      spdlog::warn("退出时恢复 Antigravity 登录失败: {}", e.what());
    }
  }
  if (!app.try_state<commands::AppState>()) return;
  if (h.takeover_apps && h.detach_clients_to_direct) {
    for (const auto& id : h.takeover_apps()) {
      try {
        h.detach_clients_to_direct(id);
      } catch (const AppError& e) {
        spdlog::error("退出时把 {} 指回直连失败: {}", id, e.display());
      } catch (const std::exception& e) {
        spdlog::error("退出时把 {} 指回直连失败: {}", id, e.what());
      }
    }
  }
  {
    // Empty env values a Claude switch left behind go before the program does.
    auto swept = std::make_shared<std::promise<void>>();
    auto finished = swept->get_future();
    app.runtime().spawn_blocking([swept] {
      services::direct::sweep_claude_tombstones_at_exit();
      swept->set_value();
    });
    finished.wait();
  }
  if (h.proxy_is_running && h.proxy_stop) {
    try {
      if (h.proxy_is_running()) h.proxy_stop();
    } catch (const std::exception& e) {
      spdlog::warn("退出时停止代理服务失败: {}", e.what());
    }
  }
  if (h.checkpoint_wal) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    app.runtime().spawn_blocking([&h, done] {
      try {
        h.checkpoint_wal();
      } catch (const std::exception& e) {
        spdlog::warn("退出时 WAL checkpoint 失败: {}", e.what());
      }
      done->set_value();
    });
    finished.wait();
  }
  spdlog::info("退出清理完成：客户端已指回直连，代理已停止");
}

void remove_tray_icon_on_exit(App& app) {
  try {
    if (app.tray().remove(shell::tray_icon_id)) spdlog::info("已显式从系统托盘移除图标");
  } catch (const std::exception& e) {
    spdlog::warn("退出时移除托盘图标失败: {}", e.what());
  }
}

void save_window_state_before_exit(App& app) {
  try {
    shell::save_window_state(app.windows(), app.data_dir());
    spdlog::info("已在退出前保存窗口状态");
  } catch (const AppError& e) {
    spdlog::error("退出前保存窗口状态失败: {}", e.display());
  } catch (const std::exception& e) {
    spdlog::error("退出前保存窗口状态失败: {}", e.what());
  }
}

void checkpoint_wal_on_restart(App& app) {
  if (!app.try_state<commands::AppState>() || !app.hooks().checkpoint_wal) return;
  try {
    app.hooks().checkpoint_wal();
  } catch (const std::exception& e) {
    spdlog::warn("重启时 WAL checkpoint 失败: {}", e.what());
  }
}

}  // namespace vellmar::app
