// The connectivity probe's own small HTTP/1.1 client (plain and TLS), its server-sent-events reader, and
// the probe scope that ends all of one probe's I/O at once. Beast stays inside probe_http.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vellmar::mcp {

namespace asio = boost::asio;

// Every failure of a probe; its text never reaches a log line or the user (only a status does).
class ProbeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a probe holds open (sockets, pipes, a child process), each with a closer. Closing the scope runs
// every closer once, so pending reads and writes fail at once and the probe unwinds: the probe's time
// limit and a batch's cancel end a probe this way. A closer added after the close runs at once.
// Closers run on the caller's thread; everything of one probe runs on one strand, and so do the callers.
class ProbeScope {
 public:
  std::size_t add(std::function<void()> closer);
  void remove(std::size_t key);
  void close_all();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::size_t next_ = 0;
  std::map<std::size_t, std::function<void()>> closers_;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Checks the configured headers: names must be HTTP tokens (sent in lower case), values must hold no
// control byte but tab. Two names that differ only in case give one header. Throws ProbeError.
HeaderList validate_probe_headers(const HeaderList& headers);

// A request that could not be sent or whose answer could not be read (connection, TLS, time limit,
// invalid URL, broken body).
class HttpSendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // The next piece of the body (possibly empty); none at its end. Throws HttpSendError on a broken read.
  virtual asio::awaitable<std::optional<std::string>> next() = 0;
  // The whole rest of the body; throws HttpSendError past `limit` bytes.
  asio::awaitable<std::string> read_all(std::size_t limit);
};

struct HttpResponse {
  unsigned status = 0;
  HeaderList headers;  // as received
  std::shared_ptr<HttpBody> body;
  // The first value of the header (ASCII case ignored), as raw bytes.
  std::optional<std::string> header(std::string_view name) const;
};

// An HTTP proxy that the client tunnels through (CONNECT for https, absolute-form requests for http).
struct HttpProxy {
  std::string host;
  std::string port;
  std::optional<std::string> authorization;  // "Basic ..." from the proxy URL's user information
};

struct HttpClientOptions {
  HeaderList default_headers;  // already validated
  std::chrono::milliseconds connect_timeout{30000};
  std::optional<HttpProxy> proxy;
};

// Reads a proxy URL (trimmed; http scheme only). Throws ProbeError for any other scheme or a bad URL.
HttpProxy parse_http_proxy(std::string_view url);

// The proxy for a probe of `url`: none for a loopback URL; the configured proxy when there is one;
// otherwise the environment's proxy for the URL's scheme (HTTPS_PROXY / HTTP_PROXY / ALL_PROXY, either
// case, NO_PROXY honoured), unless that proxy is on this machine. Throws ProbeError with
// "Failed to build HTTP client: {}" when the proxy cannot be used.
std::optional<HttpProxy> choose_probe_proxy(std::string_view url, const std::optional<std::string>& configured);

// One connection per request; redirects are never followed (the caller sees the 3xx answer); no proxy.
class ProbeHttpClient {
 public:
  ProbeHttpClient(asio::any_io_executor executor, HttpClientOptions options, std::shared_ptr<ProbeScope> scope);
  asio::awaitable<HttpResponse> send(std::string method, std::string url, HeaderList headers, std::string body);
  const std::shared_ptr<ProbeScope>& scope() const { return scope_; }
  const asio::any_io_executor& executor() const { return executor_; }
  // The same client with another scope, for work that outlives the probe (the session deletion).
  std::shared_ptr<ProbeHttpClient> with_scope(std::shared_ptr<ProbeScope> scope) const {
    return std::make_shared<ProbeHttpClient>(executor_, options_, std::move(scope));
  }

 private:
  asio::any_io_executor executor_;
  HttpClientOptions options_;
  std::shared_ptr<ProbeScope> scope_;
};

// One event of an event stream (the HTML standard's format).
struct SseEvent {
  std::string event;                // empty when the stream named no type
  std::optional<std::string> data;  // none when the event had no data line
  std::optional<std::string> id;
};

// Incremental event-stream parser: feed it bytes, take complete events.
class SseParser {
 public:
  void feed(std::string_view bytes);
  std::optional<SseEvent> next();
  std::size_t pending() const { return buffer_.size() - pos_; }

 private:
  void line(std::string_view line);
  std::string buffer_;
  std::size_t pos_ = 0;
  bool seen_field_ = false;
  SseEvent current_;
  std::vector<SseEvent> ready_;
  std::size_t ready_pos_ = 0;
};

// The body of a response read as server-sent events.
class EventStream {
 public:
  explicit EventStream(std::shared_ptr<HttpBody> body) : body_(std::move(body)) {}
  // The next event; none when the stream has ended. Throws HttpSendError when it breaks.
  asio::awaitable<std::optional<SseEvent>> next();

 private:
  std::shared_ptr<HttpBody> body_;
  SseParser parser_;
};

// True when the URL's host is 127.x.x.x, ::1, an IPv4-mapped 127 address, "localhost" or ends in
// ".localhost".
bool is_loopback_url(std::string_view url);

}  // namespace vellmar::mcp
