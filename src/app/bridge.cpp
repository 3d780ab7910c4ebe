#include "app/bridge.h"

#include <atomic>
#include <chrono>
#include <future>

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "app/lifecycle.h"
#include "core/error.h"
#include "core/text.h"
#include "platform/opener.h"
#include "shell/kv_store.h"
#include "shell/ui_host.h"
#include "shell/updater.h"

namespace vellmar::app {

namespace bj = boost::json;

namespace {

class EventChannelSink : public commands::ChannelSink {
 public:
  explicit EventChannelSink(App& app) : app_(app) {}
  std::optional<std::string> check(std::string_view id) const override { return commands::check_channel_id(id); }
  void deliver(const std::string& id, std::uint64_t index, bj::value message) override {
    bj::object o;
    o["id"] = id;
    o["index"] = index;
    o["message"] = std::move(message);
    app_.events().emit("channel", std::move(o));
  }

 private:
  App& app_;
};

class LineChannelSink : public commands::ChannelSink {
 public:
  explicit LineChannelSink(shell::InstanceServer::Reply reply) : reply_(std::move(reply)) {}
  std::optional<std::string> check(std::string_view id) const override { return commands::check_channel_id(id); }
  void deliver(const std::string& id, std::uint64_t index, bj::value message) override {
    bj::object o = channel_message_line(id, index, std::move(message));
    std::lock_guard lock(mutex_);
    reply_(o);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  shell::InstanceServer::Reply reply_;
  std::mutex mutex_;
};

const bj::value* payload_key(const shell::BridgeRequest& req, std::string_view key) {
  const auto* v = std::get_if<bj::value>(&req.payload);
  if (!v || !v->is_object()) return nullptr;
  return v->get_object().if_contains(key);
}

// The key-value store's calls: {"path": a store name (a plain file name in the data directory's stores
// folder), "key", "value"}.
void handle_store_call(App& app, const shell::BridgeRequest& req, const BridgeDone& done) {
  const auto* path = payload_key(req, "path");
  std::string file = path && path->is_string() ? std::string(path->get_string()) : std::string("store.json");
  // Only plain file names: a page must not reach files outside the data directory.
  if (file.empty() || file.find_first_of("/\\") != std::string::npos || file == "." || file == ".." ||
      file.find('\0') != std::string::npos) {
    done(shell::BridgeOutcome::Rejected, bj::string("invalid store path"));
    return;
  }
  try {
    shell::KvStore store = shell::KvStore::open_named(app.data_dir(), file);
    const auto* key = payload_key(req, "key");
    std::string k = key && key->is_string() ? std::string(key->get_string()) : std::string();
    const std::string& op = req.command;
    if (op == "plugin:store|get") {
      auto v = store.get(k);
      done(shell::BridgeOutcome::Resolved, v ? *v : bj::value(nullptr));
    } else if (op == "plugin:store|set") {
      const auto* value = payload_key(req, "value");
      store.set(k, value ? *value : bj::value(nullptr));
      store.save();
      done(shell::BridgeOutcome::Resolved, nullptr);
    } else if (op == "plugin:store|delete") {
      bool removed = store.remove(k);
      if (removed) store.save();
      done(shell::BridgeOutcome::Resolved, removed);
    } else if (op == "plugin:store|entries") {
      done(shell::BridgeOutcome::Resolved, store.entries());
    } else {
      done(shell::BridgeOutcome::NotFound, bj::string(commands::command_not_found_text(op)));
    }
  } catch (const AppError& e) {
    done(shell::BridgeOutcome::Rejected, bj::string(e.display()));
  }
}

// Shell-level calls; answers true when `req` was one of them.
bool handle_plugin_call(App& app, const shell::BridgeRequest& req, const BridgeDone& done) {
  const std::string& name = req.command;
  if (name.rfind("plugin:", 0) != 0) return false;
  if (name == "plugin:process|exit") {
    int code = 0;
    if (const auto* c = payload_key(req, "code"); c && c->is_int64()) code = static_cast<int>(c->get_int64());
    done(shell::BridgeOutcome::Resolved, nullptr);
    app.request_exit(code);
    return true;
  }
  if (name == "plugin:process|restart") {
    done(shell::BridgeOutcome::Resolved, nullptr);
    app.request_exit(restart_exit_code);
    return true;
  }
  if (name == "plugin:opener|open_url") {
    const auto* url = payload_key(req, "url");
    if (!url || !url->is_string()) {
      done(shell::BridgeOutcome::Rejected, bj::string("invalid args `url` for command `open_url`: missing or not a string"));
      return true;
    }
    try {
      platform::opener().open_url(url->get_string());
      done(shell::BridgeOutcome::Resolved, nullptr);
    } catch (const AppError& e) {
      done(shell::BridgeOutcome::Rejected, bj::string(e.display()));
    }
    return true;
  }
  if (name == "plugin:updater|check") {
    // Network work: off the event loop.
    app.runtime().spawn([&app, done] {
      try {
        shell::UpdaterConfig config;
        config.endpoint = app.context().updater_endpoint;
        config.public_key = app.context().updater_public_key;
        config.current_version = app.context().version;
        auto update = shell::check_for_update(config);
        if (!update) return done(shell::BridgeOutcome::Resolved, nullptr);
        bj::object o;
        o["version"] = update->version;
        o["currentVersion"] = update->current_version;
        o["body"] = update->notes;
        o["date"] = update->pub_date ? bj::value(*update->pub_date) : bj::value(nullptr);
        done(shell::BridgeOutcome::Resolved, std::move(o));
      } catch (const AppError& e) {
        done(shell::BridgeOutcome::Rejected, bj::string(e.display()));
      }
    });
    return true;
  }
  if (name == "plugin:updater|download_and_install") {
    done(shell::BridgeOutcome::Rejected, bj::string("Linux 上不自动安装更新，请通过系统的软件包更新"));
    return true;
  }
  if (name.rfind("plugin:store|", 0) == 0) {
    handle_store_call(app, req, done);
    return true;
  }
  if (name == "plugin:window|close") {
    std::string label = req.window;
    if (const auto* l = payload_key(req, "label"); l && l->is_string()) label = std::string(l->get_string());
    app.windows().request_close(label);
    done(shell::BridgeOutcome::Resolved, nullptr);
    return true;
  }
  return false;
}

}  // namespace

bj::object channel_message_line(const std::string& id, std::uint64_t index, bj::value message) {
  bj::object o;
  o["channel"] = id;
  o["index"] = index;
  o["message"] = std::move(message);
  return o;
}

std::shared_ptr<commands::ChannelSink> make_event_channel_sink(App& app) { return std::make_shared<EventChannelSink>(app); }

void bridge_invoke(App& app, shell::BridgeRequest request, std::shared_ptr<commands::ChannelSink> channels, BridgeDone done) {
  // Names come from URL targets, command lines and sockets; invalid UTF-8 in them is replaced here, for
  // every caller alike, so that texts that repeat a name ("Command NAME not found") are valid UTF-8.
  request.command = text::to_valid_utf8(request.command);
  request.window = text::to_valid_utf8(request.window);
  // One responder for the whole call, made before the job is queued: if the loop has ended and drops the
  // job, the responder's last handle goes with it and the call is still answered (as dropped).
  commands::Responder responder([done](bool ok, bj::value v) {
    done(ok ? shell::BridgeOutcome::Resolved : shell::BridgeOutcome::Rejected, std::move(v));
  });
  app.main_loop().post([&app, request = std::move(request), channels = std::move(channels), responder, done]() mutable {
    BridgeDone once = [responder, done](shell::BridgeOutcome kind, bj::value v) mutable {
      if (kind == shell::BridgeOutcome::Resolved) responder.resolve(std::move(v));
      else if (kind == shell::BridgeOutcome::Rejected) responder.reject(std::move(v));
      else if (responder.disarm()) done(kind, std::move(v));
    };
    if (handle_plugin_call(app, request, once)) return;
    std::string name = request.command;
    commands::Invocation inv{.command = request.command, .window = request.window, .responder = responder, .channels = std::move(channels)};
    if (auto* raw = std::get_if<std::string>(&request.payload)) inv.payload = commands::RawBytes{std::move(*raw)};
    else inv.payload = std::move(std::get<bj::value>(request.payload));
    if (!app.dispatcher().dispatch(std::move(inv))) once(shell::BridgeOutcome::NotFound, bj::string(commands::command_not_found_text(name)));
  });
}

namespace {

// The final line of a forwarded call: {"ok":true,"value":...} or {"ok":false,"error":"...","notFound":true}.
bj::object answer_line(shell::BridgeOutcome outcome, bj::value value) {
  bj::object o;
  if (outcome == shell::BridgeOutcome::Resolved) {
    o["ok"] = true;
    o["value"] = std::move(value);
  } else {
    o["ok"] = false;
    o["error"] = value.is_string() ? value : bj::value(json::to_compact(value));
    if (outcome == shell::BridgeOutcome::NotFound) o["notFound"] = true;
  }
  return o;
}

}  // namespace

void handle_instance_request(App& app, const std::string& token, const bj::object& request,
                             const shell::InstanceServer::Reply& reply) {
  auto error_line = [&](std::string_view text) {
    bj::object o;
    o["ok"] = false;
    o["error"] = text;
    reply(o);
  };
  const bj::value* given = request.if_contains("token");
  if (!given || !given->is_string() || !shell::token_matches(given->get_string(), token)) {
    spdlog::warn("[SingleInstance] 拒绝未携带正确令牌的请求");
    error_line("missing or wrong token");
    return;
  }
  const bj::value* type = request.if_contains("type");
  std::string_view kind = type && type->is_string() ? std::string_view(type->get_string()) : std::string_view();
  if (kind == "second-launch") {
    std::vector<std::string> args;
    if (const bj::value* a = request.if_contains("args"); a && a->is_array())
      for (const auto& item : a->get_array())
        if (item.is_string()) args.emplace_back(item.get_string());
    std::string cwd;
    if (const bj::value* c = request.if_contains("cwd"); c && c->is_string()) cwd = std::string(c->get_string());
    on_second_instance(app, std::move(args), std::move(cwd));
    bj::object o;
    o["ok"] = true;
    reply(o);
    return;
  }
  if (kind != "invoke") {
    error_line("unknown request type");
    return;
  }
  const bj::value* command = request.if_contains("command");
  if (!command || !command->is_string()) {
    error_line("request without a command name");
    return;
  }
  shell::BridgeRequest br;
  br.command = std::string(command->get_string());
  br.window = "main";
  if (const bj::value* args = request.if_contains("args")) br.payload = *args;
  else br.payload = bj::value(bj::object());

  // The answer line is written by the answer itself, under the sink's lock, so that a channel message sent
  // once the command has answered (a connectivity check's first result) can never come before it.
  auto sink = std::make_shared<LineChannelSink>(reply);
  auto answered = std::make_shared<std::promise<void>>();
  auto future = answered->get_future();
  auto once = std::make_shared<std::atomic_bool>(false);
  bridge_invoke(app, std::move(br), sink, [sink, reply, answered, once](shell::BridgeOutcome outcome, bj::value value) {
    {
      std::lock_guard lock(sink->mutex());
      if (!once->exchange(true)) reply(answer_line(outcome, std::move(value)));
    }
    answered->set_value();
  });
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (app.shutting_down) {
      std::lock_guard lock(sink->mutex());
      if (!once->exchange(true)) error_line("the application is shutting down");
      return;
    }
  }
}

}  // namespace vellmar::app
