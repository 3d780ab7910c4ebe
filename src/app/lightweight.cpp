#include "app/lightweight.h"

#include <spdlog/spdlog.h>

#include "app/lifecycle.h"
#include "core/error.h"

namespace vellmar::app {

std::optional<std::string> enter_lightweight_mode(App& app) {
  auto& windows = app.windows();
  if (windows.exists("main")) {
    try_window("隐藏任务栏图标", [&] { windows.set_skip_taskbar("main", true); });
  }
  if (windows.exists("main")) {
    save_window_state_before_exit(app);
    try {
      windows.destroy("main");
    } catch (const std::exception& e) {
      return std::string("销毁主窗口失败: ") + e.what();
    }
  }
  app.lightweight_mode_active = true;
  app.hooks().set_session_cache_enabled(false);
  persist_lightweight_mode(app, true);
  schedule_tray_panel_release(app);
  app.hooks().refresh_tray();
  spdlog::info("进入轻量模式");
  return std::nullopt;
}

std::optional<std::string> exit_lightweight_mode(App& app) {
  auto& windows = app.windows();
  if (windows.exists("main")) {
    show_main_window(app);
  } else {
    const shell::WindowConfig* entry = nullptr;
    for (const auto& c : windows.configs())
      if (c.label == "main") {
        entry = &c;
        break;
      }
    if (!entry) return std::string("主窗口配置未找到");
    try {
      windows.create(*entry);
    } catch (const std::exception& e) {
      return std::string("创建主窗口失败: ") + e.what();
    }
    if (windows.exists("main")) show_main_window(app);
  }
  app.lightweight_mode_active = false;
  app.hooks().set_session_cache_enabled(true);
  persist_lightweight_mode(app, false);
  app.hooks().refresh_tray();
  spdlog::info("退出轻量模式");
  return std::nullopt;
}

void persist_lightweight_mode(App& app, bool enabled) {
  try {
    app.hooks().set_lightweight_mode_setting(enabled);
  } catch (const AppError& e) {
    spdlog::warn("保存轻量模式状态失败: {}", e.display());
  } catch (const std::exception& e) {
    spdlog::warn("保存轻量模式状态失败: {}", e.what());
  }
}

void schedule_tray_panel_release(App& app) {
  if (!app.lightweight_mode_active || !app.windows().exists("tray-panel")) return;
  app.runtime().spawn([&app] { app.main_loop().post([&app] { app.hooks().destroy_idle_tray_panel(); }); });
}

void finish_pending_panel_show(App& app, const std::string& panel_label) {
  if (!app.panel_show_pending.exchange(false)) return;
  try_window("显示面板", [&] { app.windows().show(panel_label); });
  try_window("聚焦面板", [&] { app.windows().focus(panel_label); });
}

}  // namespace vellmar::app
