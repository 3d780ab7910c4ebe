#include "shell/ui_host.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <thread>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "shell/events.h"

namespace vellmar::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace bj = boost::json;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

namespace {

constexpr std::size_t max_queued_frames = 4096;

const char* page_html = R"(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>Vellmar</title></head>
<body><h1>Vellmar</h1><p>The web UI is served here.</p></body></html>
)";

std::string_view strip_port(std::string_view host_port, std::uint16_t port, bool& ok) {
  std::string suffix = ":" + std::to_string(port);
  ok = host_port.size() > suffix.size() && host_port.substr(host_port.size() - suffix.size()) == suffix;
  return ok ? host_port.substr(0, host_port.size() - suffix.size()) : host_port;
}

bool loopback_name(std::string_view name) {
  return name == "127.0.0.1" || text::iequals_ascii(name, "localhost") || name == "[::1]";
}

}  // namespace

bool host_allowed(std::string_view host, std::uint16_t port) {
  bool ok = false;
  std::string_view name = strip_port(host, port, ok);
  return ok && loopback_name(name);
}

bool origin_allowed(std::string_view origin, std::uint16_t port) {
  if (!text::starts_with(origin, "http://")) return false;
  return host_allowed(origin.substr(7), port);
}

bool token_matches(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

namespace {

// A warning that repeats while a condition lasts: logged at most once per interval, with the number of
// repeats left out since the last line. Used only from the acceptor's strand.
class ThrottledWarning {
 public:
  void warn(std::string_view what) {
    auto now = std::chrono::steady_clock::now();
    if (now < next_) {
      ++suppressed_;
      return;
    }
    if (suppressed_ > 0)
      spdlog::warn("[UiHost] {} ({} more since the last report)", what, suppressed_);
    else
      spdlog::warn("[UiHost] {}", what);
    suppressed_ = 0;
    next_ = now + std::chrono::seconds(10);
  }

 private:
  std::chrono::steady_clock::time_point next_{};
  std::uint64_t suppressed_ = 0;
};

}  // namespace

struct UiHost::Shared {
  asio::io_context& io;
  EventBus& events;
  UiHostOptions options;
  UiHostCallbacks callbacks;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::atomic<std::uint16_t> port{0};
  std::mutex mutex;
  std::map<std::uint64_t, std::function<void()>> closers;
  std::uint64_t next_session = 1;
  std::atomic<bool> stopped{false};
  // Requests read whose answer is not written yet; stop() lets them finish (briefly) before closing.
  std::atomic<int> in_flight{0};
  // Open connections, against options.max_connections.
  std::atomic<std::size_t> connections{0};
  ThrottledWarning accept_warning;
  ThrottledWarning limit_warning;

  Shared(asio::io_context& io_, EventBus& events_, UiHostOptions o, UiHostCallbacks c)
      : io(io_), events(events_), options(std::move(o)), callbacks(std::move(c)) {}
};

namespace {

using Shared = UiHost::Shared;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

using RequestHead = http::request_header<>;

Response make_response(const RequestHead& req, http::status status, std::string body, std::string_view type) {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Answers are always valid UTF-8: a value that carries invalid bytes (a command name taken from the
// target, a command's own text) has them replaced by U+FFFD. Such bytes can only sit inside JSON strings,
// so the repaired text is still the same JSON document.
Response json_response(const RequestHead& req, http::status status, const bj::value& v) {
  std::string body = json::to_compact(v);
  if (!text::is_valid_utf8(body)) body = text::to_valid_utf8(body);
  return make_response(req, status, std::move(body), "application/json; charset=utf-8");
}

Response text_error(const RequestHead& req, http::status status, std::string_view message) {
  return json_response(req, status, bj::value(bj::string(message)));
}

struct Target {
  std::vector<std::string> segments;
  std::string token;
  std::string window = "main";
  bool ok = false;
};

Target parse_target(std::string_view raw) {
  Target t;
  auto r = boost::urls::parse_origin_form(raw);
  if (!r) return t;
  // Decoded segments name commands and windows: invalid UTF-8 in them is replaced, so that every name
  // passed on (and every answer that repeats it) is valid text.
  for (auto seg : r->segments()) t.segments.push_back(text::to_valid_utf8(seg));
  for (auto param : r->params()) {
    if (param.key == "token" && param.has_value) t.token = std::string(param.value);
    if (param.key == "window" && param.has_value) t.window = text::to_valid_utf8(param.value);
  }
  t.ok = true;
  return t;
}

std::string given_token(const RequestHead& req, const Target& target) {
  if (auto it = req.find("X-Vellmar-Token"); it != req.end()) return std::string(it->value());
  if (auto it = req.find(http::field::authorization); it != req.end()) {
    std::string_view v = it->value();
    if (v.size() > 7 && text::iequals_ascii(v.substr(0, 7), "Bearer ")) return std::string(text::trim(v.substr(7)));
  }
  if (req.method() == http::verb::get) return target.token;
  return {};
}

// The checks every request passes before anything else: Host, Origin, token.
std::optional<Response> refuse(const Shared& s, const RequestHead& req, const Target& target) {
  std::uint16_t port = s.port.load();
  // One Host and at most one Origin: with two, a check of the first could pass while something else
  // reads the second.
  if (req.count(http::field::host) > 1) return text_error(req, http::status::bad_request, "duplicate Host header");
  if (req.count(http::field::origin) > 1) return text_error(req, http::status::bad_request, "duplicate Origin header");
  auto host = req.find(http::field::host);
  if (host == req.end() || !host_allowed(host->value(), port))
    return text_error(req, http::status::forbidden, "forbidden host");
  if (auto origin = req.find(http::field::origin); origin != req.end() && !origin_allowed(origin->value(), port))
    return text_error(req, http::status::forbidden, "forbidden origin");
  if (!token_matches(given_token(req, target), s.options.token))
    return text_error(req, http::status::unauthorized, "missing or wrong token");
  return std::nullopt;
}

struct PendingAnswer {
  explicit PendingAnswer(asio::any_io_executor ex) : timer(ex) { timer.expires_at(asio::steady_timer::time_point::max()); }
  asio::steady_timer timer;
  bool done = false;
  BridgeOutcome outcome = BridgeOutcome::Rejected;
  bj::value value;
};

awaitable<Response> run_command(std::shared_ptr<Shared> s, const Request& req, std::string name, std::string window) {
  BridgeRequest br;
  br.command = std::move(name);
  br.window = std::move(window);
  std::string_view type;
  if (auto it = req.find(http::field::content_type); it != req.end()) type = it->value();
  if (text::starts_with(text::to_lower_ascii(type), "application/octet-stream")) {
    br.payload = req.body();
  } else if (text::trim(req.body()).empty()) {
    br.payload = bj::value(bj::object());
  } else {
    json::ParseError err;
    auto v = json::try_parse(req.body(), &err);
    if (!v) co_return text_error(req, http::status::bad_request, err.display());
    br.payload = std::move(*v);
  }
  auto ex = co_await asio::this_coro::executor;
  auto pending = std::make_shared<PendingAnswer>(ex);
  s->callbacks.invoke(std::move(br), [pending, ex](BridgeOutcome outcome, bj::value v) {
    asio::post(ex, [pending, outcome, v = std::move(v)]() mutable {
      pending->done = true;
      pending->outcome = outcome;
      pending->value = std::move(v);
      pending->timer.cancel();
    });
  });
  while (!pending->done) {
    auto [ec] = co_await pending->timer.async_wait(tuple_awaitable);
    (void)ec;
    if (!pending->done && s->stopped) co_return text_error(req, http::status::service_unavailable, "shutting down");
  }
  switch (pending->outcome) {
    case BridgeOutcome::Resolved:
      co_return json_response(req, http::status::ok, pending->value);
    case BridgeOutcome::NotFound:
      co_return json_response(req, http::status::not_found, pending->value);
    case BridgeOutcome::Rejected:
    default:
      co_return json_response(req, http::status::bad_request, pending->value);
  }
}

// Closes a connection when its current deadline passes, which ends whatever read or write is waiting on
// it. Waits run on the connection's strand; the generation number keeps a wait that already fired but was
// superseded by a later arm() or disarm() from closing the socket.
class Deadline {
 public:
  Deadline(asio::any_io_executor ex, std::shared_ptr<tcp::socket> sock)
      : state_(std::make_shared<State>(std::move(ex), std::move(sock))) {}
  ~Deadline() { disarm(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  void arm(std::chrono::milliseconds after) {
    std::uint64_t generation = ++state_->generation;
    state_->timer.expires_after(after);
    state_->timer.async_wait([state = state_, generation](boost::system::error_code ec) {
      if (ec || generation != state->generation) return;
      boost::system::error_code ignore;
      state->sock->shutdown(tcp::socket::shutdown_both, ignore);
      state->sock->close(ignore);
    });
  }
  void disarm() {
    ++state_->generation;
    state_->timer.cancel();
  }

 private:
  struct State {
    State(asio::any_io_executor ex, std::shared_ptr<tcp::socket> s) : timer(std::move(ex)), sock(std::move(s)) {}
    asio::steady_timer timer;
    std::shared_ptr<tcp::socket> sock;
    std::uint64_t generation = 0;
  };
  std::shared_ptr<State> state_;
};

// Counts a connection against the cap for as long as its session (or the session's frame) lives.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(std::shared_ptr<Shared> s) : s_(std::move(s)) { s_->connections.fetch_add(1); }
  ConnectionSlot(ConnectionSlot&& other) noexcept : s_(std::move(other.s_)) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (s_) s_->connections.fetch_sub(1);
  }

 private:
  std::shared_ptr<Shared> s_;
};

template <class Message>
awaitable<boost::system::error_code> write_within(const Shared& s, tcp::socket& sock, Deadline& deadline, Message& m) {
  deadline.arm(s.options.transfer_timeout);
  auto [ec, n] = co_await http::async_write(sock, m, tuple_awaitable);
  deadline.disarm();
  co_return ec;
}

// After an answer sent without reading the request's body: stop sending, then read and drop what the
// client still sends, for a short while and up to a small amount, before closing. Closing with unread
// bytes would reset the connection, and the client could lose the answer before reading it.
awaitable<void> close_after_refusal(tcp::socket& sock, Deadline& deadline) {
  constexpr std::size_t max_discard = 1024 * 1024;
  boost::system::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  deadline.arm(std::chrono::seconds(1));
  std::array<char, 16 * 1024> scratch;
  for (std::size_t discarded = 0; discarded < max_discard;) {
    auto [rec, n] = co_await sock.async_read_some(asio::buffer(scratch), tuple_awaitable);
    if (rec) break;
    discarded += n;
  }
  deadline.disarm();
}

struct EventQueue {
  explicit EventQueue(asio::any_io_executor ex) : timer(ex) {}
  std::mutex mutex;
  std::deque<std::string> frames;
  bool overflow = false;
  asio::steady_timer timer;
};

awaitable<void> serve_events(std::shared_ptr<Shared> s, std::shared_ptr<tcp::socket> sock, Deadline& deadline,
                             std::string window) {
  auto ex = co_await asio::this_coro::executor;
  auto queue = std::make_shared<EventQueue>(ex);
  auto id = s->events.subscribe([queue, window, ex](const EventMessage& m) {
    if (m.target && *m.target != window) return;
    std::string frame = fmt::format("event: {}\ndata: {}\n\n", m.name, json::to_compact(m.payload));
    {
      std::lock_guard lock(queue->mutex);
      if (queue->frames.size() >= max_queued_frames) {
        queue->overflow = true;
        return;
      }
      queue->frames.push_back(std::move(frame));
    }
    asio::post(ex, [queue] { queue->timer.cancel(); });
  });
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n: connected\n\n";
  // A stream stays open while idle; only a write that does not complete in time ends it.
  deadline.arm(s->options.transfer_timeout);
  auto [ec, written] = co_await asio::async_write(*sock, asio::buffer(head), tuple_awaitable);
  deadline.disarm();
  while (!ec) {
    std::string out;
    bool overflow = false;
    {
      std::lock_guard lock(queue->mutex);
      overflow = queue->overflow;
      while (!queue->frames.empty()) {
        out += queue->frames.front();
        queue->frames.pop_front();
      }
    }
    if (overflow) break;
    if (out.empty()) {
      queue->timer.expires_after(std::chrono::seconds(15));
      auto [wait_ec] = co_await queue->timer.async_wait(tuple_awaitable);
      if (s->stopped || !sock->is_open()) break;
      if (!wait_ec) out = ": keepalive\n\n";
      else continue;
    }
    deadline.arm(s->options.transfer_timeout);
    std::tie(ec, written) = co_await asio::async_write(*sock, asio::buffer(out), tuple_awaitable);
    deadline.disarm();
  }
  s->events.unsubscribe(id);
}

// The checks on a request head, before any of its body is read: the target, then Host, Origin and token,
// then the declared body length against the cap.
std::optional<Response> check_head(const Shared& s, const RequestHead& head, const Target& target,
                                   boost::optional<std::uint64_t> content_length) {
  if (!target.ok) return text_error(head, http::status::bad_request, "bad request target");
  if (auto refused = refuse(s, head, target)) {
    if (refused->result() == http::status::forbidden || refused->result() == http::status::bad_request)
      spdlog::warn("[UiHost] 拒绝请求: {} {}", std::string(head.method_string()),
                   refused->body());  // never the target: it may carry the token
    return refused;
  }
  if (content_length && *content_length > s.options.body_limit)
    return text_error(head, http::status::payload_too_large, "request body too large");
  return std::nullopt;
}

awaitable<void> session(std::shared_ptr<Shared> s, tcp::socket raw, ConnectionSlot slot) {
  auto ex = co_await asio::this_coro::executor;
  auto sock = std::make_shared<tcp::socket>(std::move(raw));
  std::uint64_t session_id;
  {
    std::lock_guard lock(s->mutex);
    session_id = s->next_session++;
    s->closers[session_id] = [sock, ex] {
      asio::post(ex, [sock] {
        boost::system::error_code ec;
        sock->shutdown(tcp::socket::shutdown_both, ec);
        sock->close(ec);
      });
    };
  }
  Deadline deadline(ex, sock);
  beast::flat_buffer buffer;
  buffer.reserve(64 * 1024);
  for (bool first = true;; first = false) {
    http::request_parser<http::string_body> parser;
    // The head is judged before the body limit applies: a declared length over the cap is answered 413
    // after the caller's checks, not dropped inside the parser.
    parser.body_limit(boost::none);
    parser.header_limit(static_cast<std::uint32_t>(s->options.header_limit));
    // The whole head must arrive within the deadline (a new connection's first head, or the next one on a
    // kept-alive connection), however slowly its bytes trickle in.
    deadline.arm(first ? s->options.header_timeout : s->options.idle_timeout);
    auto [ec, n] = co_await http::async_read_header(*sock, buffer, parser, tuple_awaitable);
    deadline.disarm();
    if (ec == http::error::header_limit) {
      RequestHead stub;
      stub.version(11);
      auto res = text_error(stub, http::status::request_header_fields_too_large, "request head too large");
      res.keep_alive(false);
      if (!co_await write_within(*s, *sock, deadline, res)) co_await close_after_refusal(*sock, deadline);
      break;
    }
    if (ec) break;
    const RequestHead& head = parser.get();
    Target target = parse_target(head.target());
    if (auto refused = check_head(*s, head, target, parser.content_length())) {
      // The body stays unread, so the connection cannot carry another request.
      refused->keep_alive(false);
      if (!co_await write_within(*s, *sock, deadline, *refused)) co_await close_after_refusal(*sock, deadline);
      break;
    }
    if (auto it = head.find(http::field::expect); it != head.end() && text::iequals_ascii(it->value(), "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, head.version()};
      if (co_await write_within(*s, *sock, deadline, cont)) break;
    }
    parser.body_limit(s->options.body_limit);  // for chunked bodies, whose length is known only at the end
    deadline.arm(s->options.transfer_timeout);
    std::tie(ec, n) = co_await http::async_read(*sock, buffer, parser, tuple_awaitable);
    deadline.disarm();
    if (ec == http::error::body_limit) {
      auto res = text_error(parser.get(), http::status::payload_too_large, "request body too large");
      res.keep_alive(false);
      if (!co_await write_within(*s, *sock, deadline, res)) co_await close_after_refusal(*sock, deadline);
      break;
    }
    if (ec) break;
    Request req = parser.release();
    s->in_flight.fetch_add(1);
    struct InFlight {
      std::atomic<int>* n;
      void release() {
        if (n) n->fetch_sub(1);
        n = nullptr;
      }
      ~InFlight() { release(); }
    } in_flight{&s->in_flight};
    bool keep = req.keep_alive();
    Response res;
    if (req.method() == http::verb::get && target.segments.size() == 1 && target.segments[0] == "events") {
      in_flight.release();  // a stream stays open; it is not an answer to wait for
      co_await serve_events(s, sock, deadline, target.window);
      break;
    } else if (req.method() == http::verb::post && target.segments.size() == 2 && target.segments[0] == "invoke") {
      res = co_await run_command(s, req, target.segments[1], target.window);
    } else if (req.method() == http::verb::get &&
               (target.segments.empty() || (target.segments.size() == 1 && (target.segments[0].empty() ||
                                                                              target.segments[0] == "index.html")))) {
      res = make_response(req, http::status::ok, page_html, "text/html; charset=utf-8");
      res.set("Content-Security-Policy", s->options.content_security_policy);
      res.set("X-Frame-Options", "DENY");
      if (s->callbacks.on_page_load)
        s->callbacks.on_page_load(target.window, fmt::format("http://127.0.0.1:{}/", s->port.load()));
    } else if (target.segments.size() >= 1 && (target.segments[0] == "invoke" || target.segments[0] == "events")) {
      res = text_error(req, http::status::method_not_allowed, "method not allowed");
    } else {
      res = text_error(req, http::status::not_found, "not found");
    }
    res.keep_alive(keep);
    auto wec = co_await write_within(*s, *sock, deadline, res);
    if (wec || !keep) break;
  }
  {
    std::lock_guard lock(s->mutex);
    s->closers.erase(session_id);
  }
  boost::system::error_code ignore;
  sock->shutdown(tcp::socket::shutdown_both, ignore);
  sock->close(ignore);
}

// Errors that last while the process (or the system) is out of descriptors or memory: accepting again at
// once would fail the same way, so the loop pauses first.
bool out_of_resources(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category() && ec.category() != boost::system::generic_category())
    return false;
  int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

awaitable<void> accept_loop(std::shared_ptr<Shared> s) {
  constexpr auto backoff = std::chrono::milliseconds(100);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto [ec, sock] = co_await s->acceptor->async_accept(asio::make_strand(s->io), tuple_awaitable);
    if (s->stopped || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      s->accept_warning.warn(fmt::format("accept failed: {}", ec.message()));
      if (out_of_resources(ec)) {
        pause.expires_after(backoff);
        co_await pause.async_wait(tuple_awaitable);
      }
      continue;
    }
    if (s->connections.load() >= s->options.max_connections) {
      s->limit_warning.warn(fmt::format("connection limit of {} reached, refusing new connections",
                                        s->options.max_connections));
      boost::system::error_code ignore;
      sock.close(ignore);
      continue;
    }
    auto ex = sock.get_executor();
    ConnectionSlot slot(s);
    asio::co_spawn(ex, session(s, std::move(sock), std::move(slot)), asio::detached);
  }
}

}  // namespace

UiHost::UiHost(asio::io_context& io, EventBus& events, UiHostOptions options, UiHostCallbacks callbacks)
    : shared_(std::make_shared<Shared>(io, events, std::move(options), std::move(callbacks))) {}

UiHost::~UiHost() { stop(); }

std::uint16_t UiHost::start() {
  auto& s = *shared_;
  try {
    s.acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(s.io));
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), s.options.port);
    s.acceptor->open(ep.protocol());
    s.acceptor->set_option(tcp::acceptor::reuse_address(true));
    s.acceptor->bind(ep);
    s.acceptor->listen();
    s.port = s.acceptor->local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    throw AppError::io_context(fmt::format("UI host on 127.0.0.1:{}", s.options.port),
                               std::error_code(e.code().value(), std::generic_category()));
  }
  asio::co_spawn(s.acceptor->get_executor(), accept_loop(shared_), asio::detached);
  return s.port;
}

void UiHost::stop() {
  auto& s = *shared_;
  std::map<std::uint64_t, std::function<void()>> closers;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopped.exchange(true)) return;
    closers.swap(s.closers);
  }
  if (s.acceptor) {
    asio::post(s.acceptor->get_executor(), [shared = shared_] {
      boost::system::error_code ec;
      shared->acceptor->close(ec);
    });
  }
  // An answer already decided (an exit or restart call answers before the loop ends) still reaches its
  // caller: wait a little for requests in flight before closing their connections.
  for (int i = 0; i < 200 && s.in_flight.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto& [id, close] : closers) close();
}

std::uint16_t UiHost::port() const { return shared_->port.load(); }

}  // namespace vellmar::shell
