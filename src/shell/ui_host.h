// The UI host: a loopback HTTP server for the web UI and the command bridge.
//   GET  /            the page (content-security policy, no caching)
//   POST /invoke/NAME a command with its JSON arguments as the body (application/octet-stream: raw bytes);
//                     200 with the JSON answer, 400 with the error text as a JSON string, 404 for an
//                     unknown name
//   GET  /events      a server-sent event stream of the named events and channel messages
// Every request must carry the run's secret token ("X-Vellmar-Token" or "Authorization: Bearer", or
// "?token=" on GET), a Host header naming the loopback address and port, and no Origin but our own: the
// command dispatcher checks nothing but the name, so this is what keeps other pages and users out.
#pragma once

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
  std::size_t body_limit = 64 * 1024 * 1024;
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
