// The application object: the runtime, the event loop, the windows, the tray, the event bus, the
// command dispatcher, the managed states and the hooks through which later areas join the lifecycle.
#pragma once

#include <any>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <vector>

#include "app/context.h"
#include "commands/command_host.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "core/runtime.h"
#include "shell/event_loop.h"
#include "shell/events.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace vellmar::services::mcp {
class ConnectivityChecks;
}

namespace vellmar::app {

// The desktop shell asks for a restart by requesting an exit with this code.
inline constexpr int restart_exit_code = 2147483647;

enum class RunEventKind {
  ExitRequested,  // code: none when the shell asks because the last window went away
  Exit,           // the final exit event
};

struct RunEvent {
  RunEventKind kind;
  std::optional<int> code;
  bool prevented = false;
};

// What later areas plug into the lifecycle. Each default suits an empty home with nothing running.
struct AppHooks {
  // Settings.
  std::function<bool()> silent_startup = [] { return false; };
  std::function<bool()> minimize_to_tray_on_close = [] { return true; };
  // Stores `lightweightMode` (throws AppError on failure).
  std::function<void(bool)> set_lightweight_mode_setting = [](bool) {};
  // Session message cache and tray.
  std::function<void(bool)> set_session_cache_enabled = [](bool) {};
  std::function<void()> refresh_tray = [] {};
  std::function<void()> destroy_idle_tray_panel = [] {};
  // Exit clean-up; each is skipped when empty.
  std::function<void()> restore_pending_agy_logins;
  std::function<std::vector<std::string>()> takeover_apps;
  std::function<void(const std::string& app)> detach_clients_to_direct;  // under the app's switch lock
  std::function<bool()> proxy_is_running;
  std::function<void()> proxy_stop;
  std::function<void()> checkpoint_wal;
};

enum class RunMode {
  Headless,  // the UI host on a loopback port, the tray as a model
  Invoke,    // one command run in process, no UI host, no tray
};

struct AppOptions {
  RunMode mode = RunMode::Headless;
  std::vector<std::string> argv;  // this run's arguments, for a restart
  std::size_t async_threads = 4;
  std::size_t blocking_threads = 4;
  // The commands the dispatcher may register: their names, keys and kinds.
  std::span<const commands::CommandEntry> commands = commands::command_table();
};

class App : public commands::CommandHost {
 public:
  App(AppContext context, std::filesystem::path data_dir, AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const AppOptions& options() const { return options_; }
  runtime::Runtime& runtime() override { return *runtime_; }
  shell::EventLoop& main_loop() { return loop_; }
  shell::EventBus& events() { return events_; }
  shell::WindowManager& windows() { return windows_; }
  shell::TrayModel& tray() { return tray_; }
  commands::Dispatcher& dispatcher() override { return dispatcher_; }
  AppHooks& hooks() { return hooks_; }
  // The MCP connectivity-check batches; they run on the runtime and are drained before it goes.
  services::mcp::ConnectivityChecks& connectivity_checks() override { return *connectivity_checks_; }
  std::shared_ptr<commands::AppState> app_state() const override { return try_state<commands::AppState>(); }
  // The start-up status commands and the cancel of a partner desktop-app download (app_commands.cpp).
  void register_own_commands(commands::Dispatcher& dispatcher) override;

  // Ends the work that runs on the runtime on behalf of callers (the connectivity checks, their child
  // processes included) and waits for it to unwind. Called on the way out, before the runtime goes; also
  // by the destructor. Idempotent.
  void stop_background_work();

  // Managed states, one per type.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // The run-event handler, called on the event-loop thread.
  void set_run_event_handler(std::function<void(RunEvent&)> handler);
  // Asks for an exit (from any thread): the handler sees ExitRequested and may prevent it; otherwise the
  // final Exit event follows and the loop ends with the code.
  void request_exit(std::optional<int> code);
  // The system ends the application: the final Exit event, then the loop ends with 0.
  void system_exit();
  // Ends the event loop now with `code` (after the clean-up was done by the caller).
  void end_process(int code);
  // Runs the event loop on the calling thread until the application ends; answers the exit code.
  int run();

  bool restart_requested() const { return restart_requested_.load(); }
  void set_restart_requested() { restart_requested_ = true; }

  // Process-wide flags of the lifecycle and lightweight mode.
  std::atomic<bool> page_loaded{false};
  std::atomic<bool> lightweight_mode_active{false};
  std::atomic<bool> panel_show_pending{false};
  std::mutex second_launch_mutex;
  // Set when the exit clean-up overran its wait: the process ends without joining its tasks.
  std::atomic<bool> abandon_tasks{false};
  // Set once the event loop has ended: callers still waiting for an answer give up.
  std::atomic<bool> shutting_down{false};

 private:
  AppContext context_;
  std::filesystem::path data_dir_;
  AppOptions options_;
  std::unique_ptr<runtime::Runtime> runtime_;
  // Declared after the runtime: built on its io_context and gone before it.
  std::unique_ptr<services::mcp::ConnectivityChecks> connectivity_checks_;
  shell::EventLoop loop_;
  shell::EventBus events_;
  shell::WindowManager windows_;
  shell::TrayModel tray_;
  commands::Dispatcher dispatcher_;
  AppHooks hooks_;
  mutable std::mutex states_mutex_;
  std::map<std::type_index, std::any> states_;
  std::mutex handler_mutex_;
  std::function<void(RunEvent&)> run_event_handler_;
  std::atomic<bool> restart_requested_{false};
};

}  // namespace vellmar::app
