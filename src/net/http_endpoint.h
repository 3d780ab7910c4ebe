// Whether a text that a user typed as a provider endpoint is an http(s) URL with a host, judged by the
// URL parsing rules of web browsers (leading and trailing blanks and controls ignored, tabs and line feeds
// dropped, "\" read as "/", the scheme case-insensitive, "http:host" read as "http://host"), so that what
// passes here is what the tools themselves accept.
#pragma once

#include <optional>
#include <string_view>

namespace vellmar::net {

// No text: false. Otherwise true exactly when the text parses as an absolute URL whose scheme is http or
// https and whose host is not empty: a bracketed IPv6 address, an IPv4 address in any of its number forms
// (each part in range), or a domain without forbidden code points; a port, when given, is at most 65535.
bool is_valid_http_endpoint(std::optional<std::string_view> text);

}  // namespace vellmar::net
