// The outbound-proxy choice of an HTTP request: the configured proxy URL, else the environment's rules
// (HTTPS_PROXY / HTTP_PROXY / ALL_PROXY, either case, NO_PROXY honoured); never a proxy for a loopback
// target, and never a proxy of the environment that runs on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellmar::net {

// An HTTP proxy that a client tunnels through (CONNECT for https, absolute-form requests for http).
struct HttpProxy {
  std::string host;
  std::string port;
  std::optional<std::string> authorization;  // "Basic ..." from the proxy URL's user information
};

// Reads a proxy URL (trimmed; http scheme only). Throws AppError (Message) "Failed to build HTTP client:
// ..." for any other scheme or a bad URL.
HttpProxy parse_http_proxy(std::string_view url);

// The proxy for a request to `url`: none for a loopback URL; the configured proxy when there is one;
// otherwise the environment's proxy for the URL's scheme, unless that proxy is on this machine. Throws
// AppError as parse_http_proxy when the proxy cannot be used.
std::optional<HttpProxy> choose_outbound_proxy(std::string_view url, const std::optional<std::string>& configured);

// True when the URL's host is 127.x.x.x, ::1, an IPv4-mapped 127 address, "localhost" or ends in
// ".localhost".
bool is_loopback_url(std::string_view url);

}  // namespace vellmar::net
