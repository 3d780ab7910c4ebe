#include "app/setup.h"

#include <system_error>

#include <spdlog/spdlog.h>

#include "app/crash.h"
#include "app/lifecycle.h"
#include "core/logging.h"
#include "shell/tray.h"
#include "shell/window_fit.h"

namespace vellmar::app {

std::optional<int> run_setup_sequence(App& app) {
  // The data directory, recorded as the crash directory, and the log files under it.
  std::error_code ec;
  std::filesystem::create_directories(app.data_dir(), ec);
  if (ec) spdlog::warn("✗ 创建数据目录失败: {}", ec.message());
  set_crash_log_dir(app.data_dir());
  if (app.options().mode != RunMode::Invoke) logging::init_file(app.data_dir() / "logs");

  // The database, settings, imports, seeds, account states and background tasks join here, in their order.

  if (app.options().mode == RunMode::Invoke) return std::nullopt;

  // The tray.
  app.tray().create(shell::TrayIcon{shell::tray_icon_id, shell::tray_tooltip, true, {}});

  // The main window: fitted now, shown when its page has loaded (unless the start is silent).
  if (app.windows().exists("main")) shell::fit_window_to_monitor(app.windows(), "main");
  return std::nullopt;
}

}  // namespace vellmar::app
