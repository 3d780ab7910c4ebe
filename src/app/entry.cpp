#include "app/entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/bridge.h"
#include "app/crash.h"
#include "app/lifecycle.h"
#include "app/setup.h"
#include "app/startup_dialogs.h"
#include "app/wiring.h"
#include "commands/register_all.h"
#include "core/error.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/paths.h"
#include "platform/process.h"
#include "shell/single_instance.h"
#include "shell/ui_host.h"
#include "shell/window_state.h"

namespace vellmar::app {

namespace bj = boost::json;

namespace {

constexpr const char* usage =
    "usage: vellmar [--headless] [--port N]\n"
    "       vellmar invoke COMMAND [JSON-ARGS]\n"
    "       vellmar --version\n";

struct Launch {
  enum class Kind { Run, Invoke, Version, Help } kind = Kind::Run;
  std::uint16_t port = 0;
  std::string command;
  std::string json_args;
};

std::optional<Launch> parse_args(const std::vector<std::string>& args, std::string& error) {
  Launch l;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version" || a == "-V") {
      l.kind = Launch::Kind::Version;
    } else if (a == "--help" || a == "-h") {
      l.kind = Launch::Kind::Help;
    } else if (a == "--headless") {
      // The window-less run is the only one this build has; the flag is accepted for clarity.
    } else if (a == "--port") {
      if (i + 1 >= args.size()) {
        error = "--port needs a number";
        return std::nullopt;
      }
      try {
        unsigned long p = std::stoul(args[++i]);
        if (p > 65535) throw std::out_of_range("port");
        l.port = static_cast<std::uint16_t>(p);
      } catch (const std::exception&) {
        error = "--port needs a number from 0 to 65535";
        return std::nullopt;
      }
    } else if (a == "invoke" && i == 1) {
      if (args.size() < 3 || args.size() > 4) {
        error = "invoke needs a command name and at most one JSON argument";
        return std::nullopt;
      }
      l.kind = Launch::Kind::Invoke;
      l.command = args[2];
      if (args.size() == 4) l.json_args = args[3];
      return l;
    } else {
      error = fmt::format("unknown argument '{}'", a);
      return std::nullopt;
    }
  }
  return l;
}

// ---- termination signals ----

class SignalThread {
 public:
  explicit SignalThread(App& app) : app_(app) {
    thread_ = std::thread([this] {
      sigset_t set = signal_set();
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR2 || stop_) return;
        spdlog::info("收到终止信号 {}", sig);
        app_.system_exit();
      }
    });
  }
  ~SignalThread() {
    stop_ = true;
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
  }
  static sigset_t signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR2}) sigaddset(&set, s);
    return set;
  }
  // Blocks the signals in the calling thread, and so in every thread it starts later.
  static void block() {
    sigset_t set = signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

 private:
  App& app_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- second launch ----

int forward_second_launch(const shell::RunFiles& files, const std::vector<std::string>& args) {
  auto client = shell::InstanceClient::connect(files.socket, std::chrono::seconds(5));
  auto token = shell::read_token_file(files.token);
  if (!client || !token) {
    std::fprintf(stderr, "vellmar: another instance holds %s but does not answer\n", files.lock.c_str());
    return 1;
  }
  bj::object req;
  req["type"] = "second-launch";
  req["token"] = *token;
  bj::array a;
  for (std::size_t i = 1; i < args.size(); ++i) a.emplace_back(args[i]);
  req["args"] = std::move(a);
  std::error_code ec;
  req["cwd"] = std::filesystem::current_path(ec).string();
  try {
    client->send(req);
  } catch (const AppError& e) {
    std::fprintf(stderr, "vellmar: %s\n", e.display().c_str());
    return 1;
  }
  (void)client->read_line();
  std::fprintf(stderr, "vellmar: already running; the running instance was asked to show its window\n");
  return 0;
}

// ---- the application run ----

// Connects the services, runs the setup sequence and registers every command: the start shared by a
// primary run and an in-process invoke. Answers the exit code when the setup ended the run.
std::optional<int> start_application(App& app) {
  StartupServices services = wire_application(app);
  queue_dialog_answers_from_env();
  if (auto stop = run_setup_sequence(app, services)) return stop;
  commands::register_all(app);
  return std::nullopt;
}

int run_primary(const AppContext& context, const Launch& launch, const std::vector<std::string>& args) {
  auto data_dir = paths::get_app_config_dir();
  auto files = shell::RunFiles::in(data_dir);
  std::unique_ptr<shell::InstanceLock> lock;
  try {
    files.ensure_dir();
    lock = shell::InstanceLock::try_acquire(files.lock);
  } catch (const AppError& e) {
    std::fprintf(stderr, "vellmar: %s\n", e.display().c_str());
    return 1;
  }
  if (!lock) return forward_second_launch(files, args);

  SignalThread::block();
  int code = 0;
  bool restart = false;
  {
    App app(context, data_dir, AppOptions{.mode = RunMode::Headless, .argv = args});
    // The builder's plugins and hooks, in their order:
    //  1. the web view's general-autofill switch acts on WebView2 only: nothing to switch here;
    //  2. single instance: the lock is held; the socket server below hands second launches over;
    //  3./4. the page-load and window-event hooks, with the run-event handler;
    install_lifecycle(app);
    //  5. process ("plugin:process|exit", "plugin:process|restart"), 6. updater ("plugin:updater|check"),
    //  7. dialog (platform::dialogs, scripted answers without a desktop), 8. opener (platform::opener),
    //  9. key-value store ("plugin:store|..."): all answered by the bridge;
    // 10. window state: restored as each window is built, saved on exit; "tray-panel" is never kept.
    for (const auto& config : context.windows) {
      app.windows().create(config);
      shell::restore_window_state(app.windows(), config.label, data_dir);
    }
    // The setup step, then the command dispatcher as the handler of the pages' commands.
    if (auto stop = start_application(app)) return *stop;

    std::string token = shell::generate_token();
    shell::UiHostOptions host_options;
    host_options.port = launch.port;
    host_options.token = token;
    host_options.content_security_policy = context.content_security_policy;
    shell::UiHostCallbacks callbacks;
    auto channels = make_event_channel_sink(app);
    callbacks.invoke = [&app, channels](shell::BridgeRequest req, std::function<void(shell::BridgeOutcome, bj::value)> done) {
      bridge_invoke(app, std::move(req), channels, std::move(done));
    };
    callbacks.on_page_load = [&app](const std::string& window, const std::string& url) {
      app.main_loop().post([&app, window, url] { on_page_load(app, window, url); });
    };
    shell::UiHost host(app.runtime().io(), app.events(), host_options, callbacks);
    shell::InstanceServer server(files.socket, [&app, token](const bj::object& req, const shell::InstanceServer::Reply& reply) {
      handle_instance_request(app, token, req, reply);
    });
    try {
      std::uint16_t port = host.start();
      shell::write_token_file(files.token, token);
      server.start();
      std::printf("Vellmar UI: http://127.0.0.1:%u/?token=%s\n", static_cast<unsigned>(port), token.c_str());
      std::fflush(stdout);
      spdlog::info("[UiHost] 界面地址已输出，端口 {}", port);
    } catch (const AppError& e) {
      std::fprintf(stderr, "vellmar: %s\n", e.display().c_str());
      return 1;
    }

    {
      SignalThread signals(app);
      code = app.run();
      app.shutting_down = true;
    }
    host.stop();
    server.stop();
    // No caller is left: the checks still running end now, also when the process ends without
    // destructors below.
    app.stop_background_work();
    std::error_code ec;
    std::filesystem::remove(files.token, ec);
    logging::flush();
    if (app.abandon_tasks) std::_Exit(code);
    restart = app.restart_requested();
  }
  lock.reset();
  if (restart) {
    platform::exec_self(args);
    return 1;
  }
  return code;
}

// ---- invoke ----

void print_answer_line(const bj::value& line, int& code, bool& finished) {
  const auto& o = line.as_object();
  if (o.contains("channel")) {
    std::printf("%s\n", json::to_compact(line).c_str());
    std::fflush(stdout);
    return;
  }
  finished = true;
  const bj::value* ok = o.if_contains("ok");
  if (ok && ok->is_bool() && ok->get_bool()) {
    const bj::value* v = o.if_contains("value");
    std::printf("%s\n", json::to_compact(v ? *v : bj::value(nullptr)).c_str());
    code = 0;
  } else {
    const bj::value* e = o.if_contains("error");
    std::string text = e && e->is_string() ? std::string(e->get_string()) : std::string("unknown error");
    std::fprintf(stderr, "%s\n", text.c_str());
    code = 1;
  }
}

int invoke_remote(shell::InstanceClient& client, const shell::RunFiles& files, const std::string& command,
                  const bj::value& args) {
  auto token = shell::read_token_file(files.token);
  if (!token) {
    std::fprintf(stderr, "vellmar: cannot read the running instance's token %s\n", files.token.c_str());
    return 1;
  }
  bj::object req;
  req["type"] = "invoke";
  req["token"] = *token;
  req["command"] = command;
  req["args"] = args;
  try {
    client.send(req);
  } catch (const AppError& e) {
    // A refused connection (too many at once) carries the instance's reason before it closes.
    auto refusal = client.read_line();
    const bj::value* reason = refusal && refusal->is_object() ? refusal->get_object().if_contains("error") : nullptr;
    if (reason && reason->is_string())
      std::fprintf(stderr, "vellmar: the running instance refused the call: %s\n", std::string(reason->get_string()).c_str());
    else
      std::fprintf(stderr, "vellmar: %s\n", e.display().c_str());
    return 1;
  }
  int code = 1;
  bool finished = false;
  while (!finished) {
    auto line = client.read_line();
    if (!line || !line->is_object()) {
      std::fprintf(stderr, "vellmar: the running instance ended the call without an answer\n");
      return 1;
    }
    print_answer_line(*line, code, finished);
  }
  return code;
}

int invoke_in_process(const AppContext& context, const std::string& command, bj::value args) {
  App app(context, paths::get_app_config_dir(), AppOptions{.mode = RunMode::Invoke, .async_threads = 2, .blocking_threads = 2});
  if (auto stop = start_application(app)) return *stop;
  int code = 1;
  auto print_mutex = std::make_shared<std::mutex>();
  class StdoutSink : public commands::ChannelSink {
   public:
    explicit StdoutSink(std::shared_ptr<std::mutex> m) : m_(std::move(m)) {}
    std::optional<std::string> check(std::string_view id) const override { return commands::check_channel_id(id); }
    void deliver(const std::string& id, std::uint64_t index, bj::value message) override {
      bj::object o = channel_message_line(id, index, std::move(message));
      std::lock_guard lock(*m_);
      std::printf("%s\n", json::to_compact(o).c_str());
      std::fflush(stdout);
    }

   private:
    std::shared_ptr<std::mutex> m_;
  };
  shell::BridgeRequest req{command, std::move(args), "main"};
  bridge_invoke(app, std::move(req), std::make_shared<StdoutSink>(print_mutex),
                [&app, &code, print_mutex](shell::BridgeOutcome outcome, bj::value v) {
                  std::lock_guard lock(*print_mutex);
                  bj::object line;
                  line["ok"] = outcome == shell::BridgeOutcome::Resolved;
                  line[outcome == shell::BridgeOutcome::Resolved ? "value" : "error"] = std::move(v);
                  bool finished = false;
                  print_answer_line(line, code, finished);
                  std::fflush(stdout);
                  app.end_process(code);
                });
  return app.run();
}

int run_invoke(const AppContext& context, const Launch& launch) {
  bj::value args = bj::object();
  if (!launch.json_args.empty()) {
    json::ParseError err;
    auto parsed = json::try_parse(launch.json_args, &err);
    if (!parsed) {
      std::fprintf(stderr, "vellmar: invalid JSON arguments: %s\n", err.display().c_str());
      return 1;
    }
    args = std::move(*parsed);
  }
  auto files = shell::RunFiles::in(paths::get_app_config_dir());
  bool running = false;
  if (std::filesystem::exists(files.lock)) {
    try {
      running = shell::InstanceLock::try_acquire(files.lock) == nullptr;
    } catch (const AppError&) {
    }
  }
  if (running) {
    // The instance may still be starting: give its socket a moment.
    auto client = shell::InstanceClient::connect(files.socket, std::chrono::seconds(5));
    if (!client) {
      std::fprintf(stderr, "vellmar: a running instance holds %s but does not answer\n", files.lock.c_str());
      return 1;
    }
    return invoke_remote(*client, files, launch.command, args);
  }
  return invoke_in_process(context, launch.command, std::move(args));
}

}  // namespace

int run_application(int argc, char** argv) {
  install_panic_hook();
  logging::init_console();
  std::vector<std::string> args(argv, argv + argc);
  std::string error;
  auto launch = parse_args(args, error);
  if (!launch) {
    std::fprintf(stderr, "vellmar: %s\n%s", error.c_str(), usage);
    return 2;
  }
  if (launch->kind == Launch::Kind::Version) {
    std::printf("vellmar %s\n", VELLMAR_VERSION);
    return 0;
  }
  if (launch->kind == Launch::Kind::Help) {
    std::printf("%s", usage);
    return 0;
  }
  AppContext context;
  try {
    context = build_app_context_on_large_stack();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generated context panicked during its creation: %s\n", e.what());
    return 101;
  }
  if (launch->kind == Launch::Kind::Invoke) return run_invoke(context, *launch);
  return run_primary(context, *launch, args);
}

}  // namespace vellmar::app
