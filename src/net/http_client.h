// The outbound HTTP/1.1 client (plain and TLS, directly or through an HTTP proxy): one connection per
// request, redirects never followed, the response body read piece by piece. Every connection it opens is
// registered in the client's IoScope, so closing the scope ends the request at once. Beast stays inside
// http_client.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/outbound_proxy.h"

namespace vellmar::net {

class IoScope;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request that could not be sent or whose answer could not be read (connection, TLS, time limit,
// invalid URL, broken body). The caller turns it into its own failure where it leaves this layer.
class HttpSendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // The next piece of the body (possibly empty); none at its end. Throws HttpSendError on a broken read.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
  // The whole rest of the body; throws HttpSendError past `limit` bytes.
  boost::asio::awaitable<std::string> read_all(std::size_t limit);
};

struct HttpResponse {
  unsigned status = 0;
  HeaderList headers;  // as received
  std::shared_ptr<HttpBody> body;
  // The first value of the header (ASCII case ignored), as raw bytes.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpClientOptions {
  HeaderList default_headers;  // already checked by the caller
  std::chrono::milliseconds connect_timeout{30000};
  std::optional<HttpProxy> proxy;
};

class HttpClient {
 public:
  HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options, std::shared_ptr<IoScope> scope);
  // Throws HttpSendError.
  boost::asio::awaitable<HttpResponse> send(std::string method, std::string url, HeaderList headers,
                                            std::string body);
  const std::shared_ptr<IoScope>& scope() const { return scope_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }
  // The same client with another scope, for work that outlives the current one.
  std::shared_ptr<HttpClient> with_scope(std::shared_ptr<IoScope> scope) const {
    return std::make_shared<HttpClient>(executor_, options_, std::move(scope));
  }

 private:
  boost::asio::any_io_executor executor_;
  HttpClientOptions options_;
  std::shared_ptr<IoScope> scope_;
};

}  // namespace vellmar::net
