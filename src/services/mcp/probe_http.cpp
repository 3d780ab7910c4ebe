#include "services/mcp/probe_http.h"

#include "net/http_head.h"

namespace vellmar::services::mcp {

net::HeaderList validate_probe_headers(const net::HeaderList& headers) {
  net::HeaderMap map;
  for (const auto& [name, value] : headers) {
    if (!net::is_http_token(name)) throw ProbeError("invalid HTTP header name");
    for (char ch : value) {
      auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F) throw ProbeError("failed to parse header value");
    }
    map.set(name, value);
  }
  net::HeaderList out;
  for (auto name : map.names()) out.emplace_back(std::string(name), std::string(map.values(name).front()));
  return out;
}

}  // namespace vellmar::services::mcp
