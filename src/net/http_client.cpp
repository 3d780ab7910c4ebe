#include "net/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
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

#include <fmt/format.h>

#include "core/text.h"
#include "net/http_head.h"
#include "net/io_scope.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;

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
  ConnectionBody(std::shared_ptr<Connection> conn, std::shared_ptr<IoScope> scope, std::size_t key)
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
  std::shared_ptr<IoScope> scope_;
  std::size_t key_;
};


}  // namespace

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options,
                                 std::shared_ptr<IoScope> scope)
    : executor_(std::move(executor)), options_(std::move(options)), scope_(std::move(scope)) {}

asio::awaitable<HttpResponse> HttpClient::send(std::string method, std::string url, HeaderList headers,
                                                    std::string body) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) throw HttpSendError(fmt::format("invalid URL: {}", parsed.error().message()));
  const std::string scheme = text::to_lower_ascii(parsed->scheme());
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

  HeaderMap map;
  map.set("host", parsed->encoded_host_and_port());
  for (const auto& [n, v] : options_.default_headers) map.set(n, v);
  for (const auto& [n, v] : headers) map.set(n, v);
  if (via && !secure && via->authorization) map.set("proxy-authorization", *via->authorization);
  std::string request;
  try {
    request = write_raw_upstream_request(method, target, map, {}, body);
  } catch (const std::exception& e) {
    throw HttpSendError(e.what());
  }

  auto conn = std::make_shared<Connection>(executor_);
  std::weak_ptr<Connection> weak = conn;
  std::size_t key = scope_->add([weak] {
    if (auto c = weak.lock()) c->close();
  });
  struct KeyGuard {
    IoScope* scope;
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

}  // namespace vellmar::net
