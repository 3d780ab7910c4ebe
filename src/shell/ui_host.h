// The UI host: a loopback HTTP server for the web UI and the command bridge.
//   GET  /            the page (content-security policy, no caching)
//   POST /invoke/NAME a command with its JSON arguments as the body (application/octet-stream: raw bytes);
//                     200 with the JSON answer, 400 with the error text as a JSON string, 404 for an
//                     unknown name
//   GET  /events      a server-sent event stream of the named events and channel messages
// Every request must carry the run's secret token ("X-Vellmar-Token" or "Authorization: Bearer", or
// "?token=" on GET), a Host header naming the loopback address and port, and no Origin but our own: the
// command dispatcher checks nothing but the name, so this is what keeps other pages and users out.
// These checks run on the request head, before any body byte is read; a refused request is answered
// (400 for a duplicate Host or Origin, 403 for a foreign one, 401 for a missing or wrong token, 413 for a
// declared body over the limit) and its connection closed. Answers are always valid UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>

namespace boost::asio {
class io_context;
}

namespace vellmar::shell {

class EventBus;

struct BridgeRequest {
  std::string command;
  std::variant<boost::json::value, std::string> payload;  // the JSON arguments, or raw bytes
  std::string window;                                     // the calling window's label
};

enum class BridgeOutcome { Resolved, Rejected, NotFound };

struct UiHostCallbacks {
  // Starts a command; `done` is called exactly once, from any thread.
  std::function<void(BridgeRequest request, std::function<void(BridgeOutcome, boost::json::value)> done)> invoke;
  // The page was served to a window (label) at `url`.
  std::function<void(const std::string& window, const std::string& url)> on_page_load;
};

struct UiHostOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::string token;
  std::string content_security_policy =
      "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  // The largest request body: a command call's arguments. 16 MiB is far above any real call (the largest
  // carry a configuration file or an imported document) and bounds what one connection can make us hold.
  // A larger declared length is answered 413 without reading the body; a chunked body when it passes it.
  std::size_t body_limit = 16 * 1024 * 1024;
  std::size_t header_limit = 64 * 1024;  // a request head, request line and fields together (431 above)
  // Deadlines; a connection that misses one is closed. The whole first head of a new connection must
  // arrive within header_timeout, the next head of a kept-alive connection within idle_timeout, and a body
  // or an answer (or one event frame) must be transferred within transfer_timeout.
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds idle_timeout{60'000};
  std::chrono::milliseconds transfer_timeout{60'000};
  // Open connections at most (event streams included); further ones are closed as soon as accepted.
  std::size_t max_connections = 256;
};

class UiHost {
 public:
  UiHost(boost::asio::io_context& io, EventBus& events, UiHostOptions options, UiHostCallbacks callbacks);
  ~UiHost();
  // Binds 127.0.0.1 and starts accepting; answers the port. Throws AppError.
  std::uint16_t start();
  // Stops accepting and closes every open connection. Idempotent.
  void stop();
  std::uint16_t port() const;

  struct Shared;  // the state the connections share; outlives the object while connections run

 private:
  std::shared_ptr<Shared> shared_;
};

// The request checks, exposed for tests.
bool host_allowed(std::string_view host, std::uint16_t port);
bool origin_allowed(std::string_view origin, std::uint16_t port);
bool token_matches(std::string_view given, std::string_view expected);

}  // namespace vellmar::shell
