// The raw HTTP/1.1 request the proxy writes to an upstream over its own connection: request line, headers
// in the client's own spellings where the listener recorded them (lower case otherwise), and the body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellmar::net {

// Headers to send: each distinct name (kept in ASCII lower case) holds one or more values in insertion
// order; names iterate in the order of their first insertion.
class HeaderMap {
 public:
  void append(std::string_view name, std::string_view value);
  // Replaces every value of `name` by `value`, at the place of its first value (or at the end).
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  bool contains(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  std::vector<std::string_view> names() const;
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A header line of the client's request as the listener received it: the name in ASCII lower case and as
// the client spelled it.
struct ClientHeaderName {
  std::string lower;
  std::string spelled;
};

// RFC 9110 token characters only, at least one.
bool is_http_token(std::string_view text);

// The whole request as one buffer. Content-Length always carries the body's length (a value in `headers`
// is not trusted) and Transfer-Encoding is never sent with it. Throws AppError InvalidInput for a method
// that is not a token, a target holding spaces or control bytes, a header name that is not a token or a
// header value holding CR, LF or NUL: any of them would let the request smuggle another one.
std::string write_raw_upstream_request(std::string_view method, std::string_view target, const HeaderMap& headers,
                                       const std::vector<ClientHeaderName>& client_header_names,
                                       std::string_view body);

}  // namespace vellmar::net
