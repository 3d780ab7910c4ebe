// The command dispatcher: matches a call's name against the registered commands, decodes the call's
// arguments by key with the exact argument-error texts, runs the handler (inline for synchronous
// commands, as a runtime task for the others) and answers the call exactly once.
//
// The dispatcher checks nothing but the name. Whoever hands it calls (the UI host, the single-instance
// socket, `vellmar invoke`) is responsible for keeping other pages and other local users out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include "commands/command_table.h"
#include "core/json.h"

namespace vellmar::runtime {
class Runtime;
}

namespace vellmar::commands {

namespace bj = boost::json;

// ---- answering ----

// A one-shot responder: the first resolve/reject wins, later ones are ignored (and return false). A call
// whose every handle is dropped unanswered is rejected, so each call is answered exactly once.
class Responder {
 public:
  using Fn = std::function<void(bool ok, bj::value value)>;
  explicit Responder(Fn fn);
  bool resolve(bj::value value);
  bool reject(bj::value value);
  bool reject_text(std::string_view text) { return reject(bj::value(bj::string(text))); }
  bool answered() const;
  // Marks the call answered without answering it (its caller answers it otherwise); false when it was.
  bool disarm();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- channels ----

// Where a shell delivers the messages of a channel argument. `check` answers the shell's error text for
// a text that does not name a channel, none when it does.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual std::optional<std::string> check(std::string_view id) const = 0;
  virtual void deliver(const std::string& id, std::uint64_t index, bj::value message) = 0;
};

// The channel form shared by the UI host and the socket: 1 to 64 characters of [A-Za-z0-9_-].
std::optional<std::string> check_channel_id(std::string_view id);

// A channel argument: each send is one message, numbered from 0 in the order of the sends.
class Channel {
 public:
  Channel(std::string id, std::shared_ptr<ChannelSink> sink) : id_(std::move(id)), sink_(std::move(sink)) {}
  const std::string& id() const { return id_; }
  void send(bj::value message);

 private:
  std::string id_;
  std::shared_ptr<ChannelSink> sink_;
  std::mutex mutex_;
  std::uint64_t next_ = 0;
};

// ---- invocations ----

struct RawBytes {
  std::string bytes;
};

struct Invocation {
  std::string command;
  std::variant<bj::value, RawBytes> payload = bj::value(bj::object());
  std::string window = "main";  // label of the calling window
  Responder responder;
  std::shared_ptr<ChannelSink> channels;  // may be null when the caller offers no channels
};

// The text the shell answers for a name that no handler takes.
std::string command_not_found_text(std::string_view name);

// ---- errors ----

// A failed argument; what() is the whole "invalid args ..." text.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A body that fails with a plain text answers that text unchanged.
class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The decoder's own message for a value of the wrong shape.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- argument decoding ----

template <class T>
struct ArgDecoder;  // specialised below; other types go through boost::json::value_to

namespace detail {
std::string wrong_type(const bj::value& v, std::string_view expected);
std::string string_of(const bj::value& v);
bool bool_of(const bj::value& v);
double double_of(const bj::value& v);
std::int64_t signed_of(const bj::value& v, std::int64_t lo, std::int64_t hi, std::string_view name);
std::uint64_t unsigned_of(const bj::value& v, std::uint64_t hi, std::string_view name);
}  // namespace detail

template <class T>
T decode_arg_value(const bj::value& v) {
  if constexpr (requires { ArgDecoder<T>::decode(v); }) {
    return ArgDecoder<T>::decode(v);
  } else {
    try {
      return bj::value_to<T>(v);
    } catch (const DecodeError&) {
      throw;
    } catch (const std::exception& e) {
      throw DecodeError(e.what());
    }
  }
}

template <>
struct ArgDecoder<std::string> {
  static std::string decode(const bj::value& v) { return detail::string_of(v); }
};
template <>
struct ArgDecoder<bool> {
  static bool decode(const bj::value& v) { return detail::bool_of(v); }
};
template <>
struct ArgDecoder<double> {
  static double decode(const bj::value& v) { return detail::double_of(v); }
};
template <>
struct ArgDecoder<std::int32_t> {
  static std::int32_t decode(const bj::value& v) {
    return static_cast<std::int32_t>(detail::signed_of(v, INT32_MIN, INT32_MAX, "i32"));
  }
};
template <>
struct ArgDecoder<std::int64_t> {
  static std::int64_t decode(const bj::value& v) { return detail::signed_of(v, INT64_MIN, INT64_MAX, "i64"); }
};
template <>
struct ArgDecoder<std::uint16_t> {
  static std::uint16_t decode(const bj::value& v) {
    return static_cast<std::uint16_t>(detail::unsigned_of(v, UINT16_MAX, "u16"));
  }
};
template <>
struct ArgDecoder<std::uint32_t> {
  static std::uint32_t decode(const bj::value& v) {
    return static_cast<std::uint32_t>(detail::unsigned_of(v, UINT32_MAX, "u32"));
  }
};
template <>
struct ArgDecoder<std::uint64_t> {
  static std::uint64_t decode(const bj::value& v) { return detail::unsigned_of(v, UINT64_MAX, "u64"); }
};
template <>
struct ArgDecoder<bj::value> {
  static bj::value decode(const bj::value& v) { return v; }
};
template <class T>
struct ArgDecoder<std::vector<T>> {
  static std::vector<T> decode(const bj::value& v) {
    if (!v.is_array()) throw DecodeError(detail::wrong_type(v, "a sequence"));
    std::vector<T> out;
    for (const auto& item : v.get_array()) out.push_back(decode_arg_value<T>(item));
    return out;
  }
};
template <class T>
struct ArgDecoder<std::map<std::string, T>> {
  static std::map<std::string, T> decode(const bj::value& v) {
    if (!v.is_object()) throw DecodeError(detail::wrong_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [k, item] : v.get_object()) out[std::string(k)] = decode_arg_value<T>(item);
    return out;
  }
};

// One call as its handler sees it: the command's name, its decoded arguments and its channels.
class CommandCall {
 public:
  CommandCall(Invocation inv, std::vector<std::string> declared_keys);

  const std::string& command() const { return inv_.command; }
  const std::string& window() const { return inv_.window; }
  Responder& responder() { return inv_.responder; }

  // A required argument: missing, null or ill-typed values fail the call with the argument-error text.
  template <class T>
  T arg(std::string_view key) {
    const bj::value* v = lookup(key, /*required=*/true);
    return decode_or_fail<T>(key, *v);
  }
  // An optional argument: missing and null both give none.
  template <class T>
  std::optional<T> opt_arg(std::string_view key) {
    const bj::value* v = lookup(key, /*required=*/false);
    if (!v || v->is_null()) return std::nullopt;
    return decode_or_fail<T>(key, *v);
  }
  // A channel argument: a text naming a channel that the caller opened.
  std::shared_ptr<Channel> channel(std::string_view key);

 private:
  const bj::value* lookup(std::string_view key, bool required);
  [[noreturn]] void fail(std::string_view key, std::string_view inner) const;
  template <class T>
  T decode_or_fail(std::string_view key, const bj::value& v) {
    try {
      return decode_arg_value<T>(v);
    } catch (const DecodeError& e) {
      fail(key, e.what());
    }
  }

  Invocation inv_;
  std::vector<std::string> declared_;
};

// A registration as the table declares it: the name, the argument keys its handler reads (in parameter
// order) and its kind.
struct CommandDecl {
  std::string name;
  std::vector<std::string> keys;
  CommandKind kind = CommandKind::Async;
};

class Dispatcher {
 public:
  // The body answers with its value; a thrown AppError answers its display text, CommandFailure its text.
  using Body = std::function<bj::value(CommandCall&)>;
  // The handler takes the call and answers it itself, now or later (for example from the blocking pool).
  using DeferredBody = std::function<void(std::shared_ptr<CommandCall>)>;

  // `table` declares every name that may be registered, with its argument keys and kind.
  explicit Dispatcher(runtime::Runtime* runtime, std::span<const CommandEntry> table = command_table());

  // Registers the handler of a name of the table, which gives its keys and kind. Throws std::logic_error
  // for a name the table does not hold and on a second registration of the same name.
  void add(std::string_view name, Body body);
  void add_deferred(std::string_view name, DeferredBody body);

  // True when a handler took the call (it has been started or, for a synchronous command, answered).
  // False otherwise: the call was not answered and the caller answers it with command_not_found_text.
  bool dispatch(Invocation inv);

  std::vector<CommandDecl> registered() const;

 private:
  struct Entry {
    CommandDecl decl;
    DeferredBody body;
  };
  runtime::Runtime* runtime_;
  std::span<const CommandEntry> table_;
  std::map<std::string, Entry, std::less<>> entries_;
  mutable std::mutex mutex_;
};

// Runs a body and turns its outcome into the answer of `call` (exactly once).
void answer_with(CommandCall& call, const Dispatcher::Body& body);
// Answers `call` with the error text of `error` (ArgError, AppError, CommandFailure, other exceptions).
void answer_exception(CommandCall& call, std::exception_ptr error);

}  // namespace vellmar::commands
