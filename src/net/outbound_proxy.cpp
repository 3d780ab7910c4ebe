#include "net/outbound_proxy.h"

#include <cstdlib>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <openssl/evp.h>

#include "core/error.h"
#include "core/text.h"

namespace vellmar::net {

namespace asio = boost::asio;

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
  std::string lower_host = text::to_lower_ascii(host);
  std::string_view rest = *list;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string entry = text::to_lower_ascii(text::trim(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.front() == '.') entry.erase(0, 1);
    if (lower_host == entry || text::ends_with(lower_host, "." + entry)) return true;
  }
  return false;
}

}  // namespace

HttpProxy parse_http_proxy(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text::trim(text));
  if (!parsed) throw AppError::message("Failed to build HTTP client: invalid proxy URL");
  if (text::to_lower_ascii(parsed->scheme()) != "http")
    throw AppError::message("Failed to build HTTP client: only http proxies are supported");
  HttpProxy proxy;
  proxy.host = parsed->host_address();
  if (proxy.host.empty()) throw AppError::message("Failed to build HTTP client: invalid proxy URL");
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

std::optional<HttpProxy> choose_outbound_proxy(std::string_view url, const std::optional<std::string>& configured) {
  if (is_loopback_url(url)) return std::nullopt;
  if (configured && !text::trim(*configured).empty()) return parse_http_proxy(*configured);
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;  // the request itself reports the bad URL
  if (excluded_by_no_proxy(parsed->host_address())) return std::nullopt;
  bool secure = text::to_lower_ascii(parsed->scheme()) == "https";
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
  std::string host = text::to_lower_ascii(parsed->host_address());
  if (host == "localhost" || text::ends_with(host, ".localhost") || host == "::1") return true;
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return false;
  if (addr.is_v4()) return addr.to_v4().to_bytes()[0] == 127;
  auto v6 = addr.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes()[0] == 127;
}

}  // namespace vellmar::net
