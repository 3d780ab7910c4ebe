#include "commands/dispatcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/runtime.h"

namespace vellmar::commands {

// ---- Responder ----

struct Responder::State {
  Fn fn;
  std::atomic<bool> done{false};
  std::string command;  // for the drop-without-answer text
  ~State() {
    bool expected = false;
    if (fn && done.compare_exchange_strong(expected, true)) {
      try {
        fn(false, bj::value(bj::string("command was dropped without an answer")));
      } catch (...) {
      }
    }
  }
};

Responder::Responder(Fn fn) : state_(std::make_shared<State>()) { state_->fn = std::move(fn); }

bool Responder::resolve(bj::value value) {
  bool expected = false;
  if (!state_->done.compare_exchange_strong(expected, true)) return false;
  if (state_->fn) state_->fn(true, std::move(value));
  return true;
}

bool Responder::reject(bj::value value) {
  bool expected = false;
  if (!state_->done.compare_exchange_strong(expected, true)) return false;
  if (state_->fn) state_->fn(false, std::move(value));
  return true;
}

bool Responder::answered() const { return state_->done.load(); }

bool Responder::disarm() {
  bool expected = false;
  return state_->done.compare_exchange_strong(expected, true);
}

// ---- channels ----

std::optional<std::string> check_channel_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (ok) return std::nullopt;
  return fmt::format("invalid channel {}: expected 1 to 64 letters, digits, `-` or `_`", json::quote(id));
}

void Channel::send(bj::value message) {
  std::lock_guard lock(mutex_);
  if (sink_) sink_->deliver(id_, next_++, std::move(message));
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// ---- decoding helpers ----

namespace detail {

std::string wrong_type(const bj::value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe(v), expected);
}

std::string string_of(const bj::value& v) {
  if (!v.is_string()) throw DecodeError(wrong_type(v, "a string"));
  return std::string(v.get_string());
}

bool bool_of(const bj::value& v) {
  if (!v.is_bool()) throw DecodeError(wrong_type(v, "a boolean"));
  return v.get_bool();
}

double double_of(const bj::value& v) {
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  throw DecodeError(wrong_type(v, "f64"));
}

std::int64_t signed_of(const bj::value& v, std::int64_t lo, std::int64_t hi, std::string_view name) {
  if (v.is_int64()) {
    auto n = v.get_int64();
    if (n < lo || n > hi) throw DecodeError(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    return n;
  }
  if (v.is_uint64()) {
    auto n = v.get_uint64();
    if (n > static_cast<std::uint64_t>(hi))
      throw DecodeError(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    return static_cast<std::int64_t>(n);
  }
  throw DecodeError(wrong_type(v, name));
}

std::uint64_t unsigned_of(const bj::value& v, std::uint64_t hi, std::string_view name) {
  if (v.is_uint64()) {
    auto n = v.get_uint64();
    if (n > hi) throw DecodeError(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    return n;
  }
  if (v.is_int64()) {
    auto n = v.get_int64();
    if (n < 0 || static_cast<std::uint64_t>(n) > hi)
      throw DecodeError(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    return static_cast<std::uint64_t>(n);
  }
  throw DecodeError(wrong_type(v, name));
}

}  // namespace detail

// ---- CommandCall ----

CommandCall::CommandCall(Invocation inv, std::vector<std::string> declared_keys)
    : inv_(std::move(inv)), declared_(std::move(declared_keys)) {}

void CommandCall::fail(std::string_view key, std::string_view inner) const {
  throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, inv_.command, inner));
}

const bj::value* CommandCall::lookup(std::string_view key, bool required) {
  if (std::find(declared_.begin(), declared_.end(), key) == declared_.end())
    throw std::logic_error(fmt::format("command {} reads the undeclared argument {}", inv_.command, key));
  if (std::holds_alternative<RawBytes>(inv_.payload))
    fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                          inv_.command, key));
  const auto& payload = std::get<bj::value>(inv_.payload);
  const bj::value* found = nullptr;
  if (payload.is_object()) found = payload.get_object().if_contains(key);
  if (!found && required) fail(key, fmt::format("command {} missing required key {}", inv_.command, key));
  return found;
}

std::shared_ptr<Channel> CommandCall::channel(std::string_view key) {
  std::string id = arg<std::string>(key);
  if (!inv_.channels) fail(key, fmt::format("channel {} is not available to this caller", json::quote(id)));
  if (auto err = inv_.channels->check(id)) fail(key, *err);
  return std::make_shared<Channel>(std::move(id), inv_.channels);
}

// ---- answering ----

namespace {
// Turns the exception in flight into the call's error answer.
void reject_current_exception(CommandCall& call) {
  try {
    throw;
  } catch (const ArgError& e) {
    call.responder().reject_text(e.what());
  } catch (const AppError& e) {
    call.responder().reject_text(e.display());
  } catch (const CommandFailure& e) {
    call.responder().reject_text(e.what());
  } catch (const std::exception& e) {
    spdlog::error("[Dispatcher] command {} failed: {}", call.command(), e.what());
    call.responder().reject_text(e.what());
  } catch (...) {
    spdlog::error("[Dispatcher] command {} failed with an unknown error", call.command());
    call.responder().reject_text("unknown error");
  }
}
}  // namespace

void answer_exception(CommandCall& call, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    reject_current_exception(call);
  }
}

void answer_with(CommandCall& call, const Dispatcher::Body& body) {
  try {
    bj::value v = body(call);
    call.responder().resolve(std::move(v));
  } catch (...) {
    reject_current_exception(call);
  }
}

// ---- Dispatcher ----

Dispatcher::Dispatcher(runtime::Runtime* runtime, std::span<const CommandEntry> table)
    : runtime_(runtime), table_(table) {}

void Dispatcher::add(std::string_view name, Body body) {
  add_deferred(name, [body = std::move(body)](std::shared_ptr<CommandCall> call) { answer_with(*call, body); });
}

void Dispatcher::add_deferred(std::string_view name, DeferredBody body) {
  auto row = std::find_if(table_.begin(), table_.end(), [name](const CommandEntry& e) { return e.name == name; });
  if (row == table_.end()) throw std::logic_error(fmt::format("command {} is not in the command table", name));
  CommandDecl decl{std::string(name), {}, row->kind};
  for (auto key : row->key_list()) decl.keys.emplace_back(key);
  std::lock_guard lock(mutex_);
  if (entries_.count(decl.name)) throw std::logic_error("command registered twice: " + decl.name);
  std::string key = decl.name;
  entries_.emplace(std::move(key), Entry{std::move(decl), std::move(body)});
}

bool Dispatcher::dispatch(Invocation inv) {
  DeferredBody body;
  CommandKind kind;
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(inv.command);
    if (it == entries_.end()) return false;
    body = it->second.body;
    kind = it->second.decl.kind;
    keys = it->second.decl.keys;
  }
  auto call = std::make_shared<CommandCall>(std::move(inv), std::move(keys));
  auto run = [body = std::move(body), call]() mutable {
    try {
      body(call);
    } catch (...) {
      // A deferred body that throws before answering still answers once.
      reject_current_exception(*call);
    }
  };
  if (kind == CommandKind::Sync || !runtime_) {
    run();
  } else {
    runtime_->spawn(std::move(run));
  }
  return true;
}

std::vector<CommandDecl> Dispatcher::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<CommandDecl> out;
  for (const auto& [name, entry] : entries_) out.push_back(entry.decl);
  return out;
}

}  // namespace vellmar::commands
