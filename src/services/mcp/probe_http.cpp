#include "services/mcp/probe_http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/url/parse.hpp>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "core/text.h"
#include "net/http_head.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::mcp {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;

// ---- scope ----

std::size_t ProbeScope::add(std::function<void()> closer) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      closers_.emplace(next_, std::move(closer));
      return next_++;
    }
  }
  closer();
  return static_cast<std::size_t>(-1);
}

void ProbeScope::remove(std::size_t key) {
  std::lock_guard lock(mutex_);
  closers_.erase(key);
}

void ProbeScope::close_all() {
  std::map<std::size_t, std::function<void()>> closers;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    closers.swap(closers_);
  }
  for (auto& [key, closer] : closers) {
    try {
      closer();
    } catch (...) {
      // A closer that fails has nothing left to close.
    }
  }
}

bool ProbeScope::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// ---- headers ----

HeaderList validate_probe_headers(const HeaderList& headers) {
  proxy::HeaderMap map;
  for (const auto& [name, value] : headers) {
    if (!proxy::is_http_token(name)) throw ProbeError("invalid HTTP header name");
    for (char ch : value) {
      auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F) throw ProbeError("failed to parse header value");
    }
    map.set(name, value);
  }
  HeaderList out;
  for (auto name : map.names()) out.emplace_back(std::string(name), std::string(map.values(name).front()));
  return out;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (text::iequals_ascii(n, name)) return v;
  return std::nullopt;
}

asio::awaitable<std::string> HttpBody::read_all(std::size_t limit) {
  std::string out;
  while (auto piece = co_await next()) {
    out += *piece;
    if (out.size() > limit) throw HttpSendError("response body too large");
  }
  co_return out;
}

// ---- connection ----

namespace {

struct Connection {
  explicit Connection(asio::any_io_executor ex) : socket(ex), resolver(ex) {}
  tcp::socket socket;
  tcp::resolver resolver;
  std::unique_ptr<ssl::context> tls_context;
  std::unique_ptr<ssl::stream<tcp::socket&>> tls;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  bool timed_out = false;

  void close() {
    boost::system::error_code ec;
    resolver.cancel();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
};

class ConnectionBody : public HttpBody {
 public:
  ConnectionBody(std::shared_ptr<Connection> conn, std::shared_ptr<ProbeScope> scope, std::size_t key)
      : conn_(std::move(conn)), scope_(std::move(scope)), key_(key) {}
  ~ConnectionBody() override {
    scope_->remove(key_);
    conn_->close();
  }

  asio::awaitable<std::optional<std::string>> next() override {
    if (conn_->parser.is_done()) co_return std::nullopt;
    std::string chunk(64 * 1024, '\0');
    auto& body = conn_->parser.get().body();
    body.data = chunk.data();
    body.size = chunk.size();
    boost::system::error_code ec;
    if (conn_->tls)
      co_await http::async_read_some(*conn_->tls, conn_->buffer, conn_->parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    else
      co_await http::async_read_some(conn_->socket, conn_->buffer, conn_->parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec) throw HttpSendError(fmt::format("error reading the response body: {}", ec.message()));
    chunk.resize(chunk.size() - body.size);
    co_return chunk;
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<ProbeScope> scope_;
  std::size_t key_;
};

std::string lower_ascii(std::string_view s) { return text::to_lower_ascii(s); }

}  // namespace

ProbeHttpClient::ProbeHttpClient(asio::any_io_executor executor, HttpClientOptions options,
                                 std::shared_ptr<ProbeScope> scope)
    : executor_(std::move(executor)), options_(std::move(options)), scope_(std::move(scope)) {}

asio::awaitable<HttpResponse> ProbeHttpClient::send(std::string method, std::string url, HeaderList headers,
                                                    std::string body) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) throw HttpSendError(fmt::format("invalid URL: {}", parsed.error().message()));
  const std::string scheme = lower_ascii(parsed->scheme());
  if (scheme != "http" && scheme != "https") throw HttpSendError("URL scheme is not http or https");
  const bool secure = scheme == "https";
  std::string host = parsed->host_address();
  if (host.empty()) throw HttpSendError("URL has no host");
  std::string port = parsed->has_port() ? std::string(parsed->port()) : (secure ? "443" : "80");
  std::string target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());
  const std::string authority = std::string(parsed->encoded_host()) + ":" + port;
  const std::optional<HttpProxy>& via = options_.proxy;
  // Through a proxy, plain http requests name the whole URL; https goes through a CONNECT tunnel.
  if (via && !secure) target = "http://" + authority + target;

  proxy::HeaderMap map;
  map.set("host", parsed->encoded_host_and_port());
  for (const auto& [n, v] : options_.default_headers) map.set(n, v);
  for (const auto& [n, v] : headers) map.set(n, v);
  if (via && !secure && via->authorization) map.set("proxy-authorization", *via->authorization);
  std::string request;
  try {
    request = proxy::write_raw_upstream_request(method, target, map, {}, body);
  } catch (const std::exception& e) {
    throw HttpSendError(e.what());
  }

  auto conn = std::make_shared<Connection>(executor_);
  std::weak_ptr<Connection> weak = conn;
  std::size_t key = scope_->add([weak] {
    if (auto c = weak.lock()) c->close();
  });
  struct KeyGuard {
    ProbeScope* scope;
    std::size_t key;
    bool armed = true;
    ~KeyGuard() {
      if (armed) scope->remove(key);
    }
  } guard{scope_.get(), key};

  // The connection time limit covers the name lookup, the connect and the TLS handshake.
  asio::steady_timer connect_timer(executor_);
  connect_timer.expires_after(options_.connect_timeout);
  connect_timer.async_wait([weak](boost::system::error_code ec) {
    if (ec) return;
    if (auto c = weak.lock()) {
      c->timed_out = true;
      c->close();
    }
  });
  auto fail = [&](std::string_view what, const boost::system::error_code& ec) {
    if (conn->timed_out) return HttpSendError(fmt::format("{}: connection timed out", what));
    return HttpSendError(fmt::format("{}: {}", what, ec.message()));
  };

  boost::system::error_code ec;
  const std::string connect_host = via ? via->host : host;
  const std::string connect_port = via ? via->port : port;
  auto endpoints =
      co_await conn->resolver.async_resolve(connect_host, connect_port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw fail("error resolving the host", ec);
  co_await asio::async_connect(conn->socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw fail("error connecting", ec);
  if (via && secure) {
    std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (via->authorization) connect += "Proxy-Authorization: " + *via->authorization + "\r\n";
    connect += "\r\n";
    co_await asio::async_write(conn->socket, asio::buffer(connect), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw fail("error writing to the proxy", ec);
    std::string head;
    co_await asio::async_read_until(conn->socket, asio::dynamic_buffer(head, 64 * 1024), "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw fail("error reading the proxy's answer", ec);
    // "HTTP/1.1 200 ..." opens the tunnel; anything else refuses it.
    auto space = head.find(' ');
    if (space == std::string::npos || head.compare(space + 1, 3, "200") != 0)
      throw HttpSendError("the proxy refused the tunnel");
  }
  if (secure) {
    conn->tls_context = std::make_unique<ssl::context>(ssl::context::tls_client);
    conn->tls_context->set_default_verify_paths();
    conn->tls_context->set_verify_mode(ssl::verify_peer);
    conn->tls = std::make_unique<ssl::stream<tcp::socket&>>(conn->socket, *conn->tls_context);
    conn->tls->set_verify_callback(ssl::host_name_verification(host));
    boost::system::error_code addr_ec;
    asio::ip::make_address(host, addr_ec);
    if (addr_ec) SSL_set_tlsext_host_name(conn->tls->native_handle(), host.c_str());
    co_await conn->tls->async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw fail("TLS handshake failed", ec);
  }
  connect_timer.cancel();

  if (conn->tls)
    co_await asio::async_write(*conn->tls, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  else
    co_await asio::async_write(conn->socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw fail("error sending the request", ec);

  conn->parser.header_limit(64 * 1024);
  conn->parser.body_limit(boost::none);
  if (method == "HEAD") conn->parser.skip(true);
  if (conn->tls)
    co_await http::async_read_header(*conn->tls, conn->buffer, conn->parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
  else
    co_await http::async_read_header(conn->socket, conn->buffer, conn->parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw fail("error reading the response", ec);

  HttpResponse response;
  const auto& head = conn->parser.get();
  response.status = head.result_int();
  for (const auto& field : head) response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  guard.armed = false;
  response.body = std::make_shared<ConnectionBody>(conn, scope_, key);
  co_return response;
}

// ---- event stream ----

void SseParser::feed(std::string_view bytes) {
  if (pos_ > 0 && pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  buffer_.append(bytes);
  for (;;) {
    auto end = buffer_.find_first_of("\r\n", pos_);
    if (end == std::string::npos) break;
    // A CR at the very end may be the first half of a CRLF: wait for the next byte.
    if (buffer_[end] == '\r' && end + 1 == buffer_.size()) break;
    line(std::string_view(buffer_).substr(pos_, end - pos_));
    pos_ = end + 1;
    if (buffer_[end] == '\r' && buffer_[pos_] == '\n') ++pos_;
  }
  if (pos_ > 64 * 1024) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
}

void SseParser::line(std::string_view line) {
  if (line.empty()) {
    if (seen_field_) {
      if (current_.data && !current_.data->empty() && current_.data->back() == '\n') current_.data->pop_back();
      ready_.push_back(std::move(current_));
    }
    current_ = SseEvent{};
    seen_field_ = false;
    return;
  }
  if (line.front() == ':') return;
  auto colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    current_.event = std::string(value);
  } else if (field == "data") {
    if (!current_.data) current_.data.emplace();
    current_.data->append(value);
    current_.data->push_back('\n');
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) current_.id = std::string(value);
  } else if (field != "retry") {
    return;
  }
  seen_field_ = true;
}

std::optional<SseEvent> SseParser::next() {
  if (ready_pos_ >= ready_.size()) {
    ready_.clear();
    ready_pos_ = 0;
    return std::nullopt;
  }
  return std::move(ready_[ready_pos_++]);
}

asio::awaitable<std::optional<SseEvent>> EventStream::next() {
  for (;;) {
    if (auto event = parser_.next()) co_return event;
    auto piece = co_await body_->next();
    if (!piece) co_return std::nullopt;
    parser_.feed(*piece);
    // One event may be large, but not without bound.
    if (parser_.pending() > 64 * 1024 * 1024) throw HttpSendError("event too large");
  }
}

HttpProxy parse_http_proxy(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text::trim(text));
  if (!parsed) throw ProbeError("Failed to build HTTP client: invalid proxy URL");
  if (lower_ascii(parsed->scheme()) != "http")
    throw ProbeError("Failed to build HTTP client: only http proxies are supported");
  HttpProxy proxy;
  proxy.host = parsed->host_address();
  if (proxy.host.empty()) throw ProbeError("Failed to build HTTP client: invalid proxy URL");
  proxy.port = parsed->has_port() ? std::string(parsed->port()) : "80";
  if (parsed->has_userinfo()) {
    std::string user_pass = parsed->user() + ":" + parsed->password();
    // EVP_EncodeBlock writes a terminating NUL after the encoded text.
    std::string encoded((user_pass.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(user_pass.data()), static_cast<int>(user_pass.size()));
    encoded.resize(static_cast<std::size_t>(n));
    proxy.authorization = "Basic " + encoded;
  }
  return proxy;
}

namespace {

std::optional<std::string> env_value(const char* upper, const char* lower) {
  for (const char* name : {lower, upper}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::string(v);
  }
  return std::nullopt;
}

// NO_PROXY: "*", or comma-separated host names (a leading dot optional) matching the host or a parent.
bool excluded_by_no_proxy(std::string_view host) {
  auto list = env_value("NO_PROXY", "no_proxy");
  if (!list) return false;
  std::string lower_host = lower_ascii(host);
  std::string_view rest = *list;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string entry = lower_ascii(text::trim(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (lower_host == entry || text::ends_with(lower_host, "." + entry)) return true;
  }
  return false;
}

}  // namespace

std::optional<HttpProxy> choose_probe_proxy(std::string_view url, const std::optional<std::string>& configured) {
  if (is_loopback_url(url)) return std::nullopt;
  if (configured && !text::trim(*configured).empty()) return parse_http_proxy(*configured);
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;  // the request itself reports the bad URL
  if (excluded_by_no_proxy(parsed->host_address())) return std::nullopt;
  bool secure = lower_ascii(parsed->scheme()) == "https";
  auto from_env = secure ? env_value("HTTPS_PROXY", "https_proxy") : env_value("HTTP_PROXY", "http_proxy");
  if (!from_env) from_env = env_value("ALL_PROXY", "all_proxy");
  if (!from_env) return std::nullopt;
  std::string trimmed(text::trim(*from_env));
  // A system proxy on this machine is not followed.
  if (is_loopback_url(trimmed)) return std::nullopt;
  return parse_http_proxy(trimmed);
}

bool is_loopback_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  std::string host = lower_ascii(parsed->host_address());
  if (host == "localhost" || text::ends_with(host, ".localhost") || host == "::1") return true;
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return false;
  if (addr.is_v4()) return addr.to_v4().to_bytes()[0] == 127;
  auto v6 = addr.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes()[0] == 127;
}

}  // namespace vellmar::mcp
