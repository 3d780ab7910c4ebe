#include "app/app.h"

#include <spdlog/spdlog.h>

#include "services/mcp/connectivity_checks.h"

namespace vellmar::app {

App::App(AppContext context, std::filesystem::path data_dir, AppOptions options)
    : context_(std::move(context)),
      data_dir_(std::move(data_dir)),
      options_(std::move(options)),
      runtime_(std::make_unique<runtime::Runtime>(options_.async_threads, options_.blocking_threads)),
      connectivity_checks_(std::make_unique<services::mcp::ConnectivityChecks>(runtime_->io())),
      windows_(context_.windows),
      dispatcher_(runtime_.get(), options_.commands) {}

App::~App() {
  loop_.quit(0);
  // The batches need the runtime to unwind, and must be gone before its io_context is.
  stop_background_work();
  connectivity_checks_.reset();
  runtime_->shutdown();
}

void App::stop_background_work() { connectivity_checks_->shutdown(); }

void App::set_run_event_handler(std::function<void(RunEvent&)> handler) {
  std::lock_guard lock(handler_mutex_);
  run_event_handler_ = std::move(handler);
}

void App::request_exit(std::optional<int> code) {
  loop_.post([this, code] {
    std::function<void(RunEvent&)> handler;
    {
      std::lock_guard lock(handler_mutex_);
      handler = run_event_handler_;
    }
    RunEvent requested{RunEventKind::ExitRequested, code};
    if (handler) handler(requested);
    if (requested.prevented) return;
    RunEvent exit{RunEventKind::Exit, code};
    if (handler) handler(exit);
    loop_.quit(code.value_or(0));
  });
}

void App::system_exit() {
  loop_.post([this] {
    std::function<void(RunEvent&)> handler;
    {
      std::lock_guard lock(handler_mutex_);
      handler = run_event_handler_;
    }
    RunEvent exit{RunEventKind::Exit, std::nullopt};
    if (handler) handler(exit);
    loop_.quit(0);
  });
}

void App::end_process(int code) { loop_.quit(code); }

int App::run() { return loop_.run(); }

}  // namespace vellmar::app
