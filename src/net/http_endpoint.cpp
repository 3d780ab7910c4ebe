#include "net/http_endpoint.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/text.h"

namespace vellmar::net {

namespace {

bool endpoint_is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool endpoint_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool endpoint_is_digit(char c) { return c >= '0' && c <= '9'; }
bool endpoint_is_hex(char c) { return endpoint_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int endpoint_hex_value(char c) {
  if (endpoint_is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The text as a URL parser sees it: blanks and C0 controls trimmed at both ends, tabs and line feeds gone.
std::string endpoint_cleaned(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && endpoint_is_c0_or_space(text[begin])) ++begin;
  while (end > begin && endpoint_is_c0_or_space(text[end - 1])) --end;
  std::string out;
  for (char c : text.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Percent-decoding of a host: "%" with two hex digits becomes that byte, anything else stays.
std::string endpoint_percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && endpoint_is_hex(text[i + 1]) && endpoint_is_hex(text[i + 2])) {
      out += static_cast<char>(endpoint_hex_value(text[i + 1]) * 16 + endpoint_hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool endpoint_forbidden_domain_byte(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c == 0x7F) return true;
  switch (ch) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|': case '%':
      return true;
    default:
      return false;
  }
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0"-prefixed octal. None for anything else.
std::optional<std::uint64_t> endpoint_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && endpoint_is_hex(c)) digit = endpoint_hex_value(c);
    if (radix == 10 && endpoint_is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // out of range whatever follows
  }
  return value;
}

std::vector<std::string_view> endpoint_split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(host.substr(start));
      return parts;
    }
    parts.push_back(host.substr(start, dot - start));
    start = dot + 1;
  }
}

// A host whose last label is a number is an IPv4 address and must parse as one.
bool endpoint_ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = endpoint_split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && endpoint_is_digit(c);
  if (digits) return true;
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
  for (char c : last.substr(2)) {
    if (!endpoint_is_hex(c)) return false;
  }
  return true;
}

bool endpoint_valid_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = endpoint_split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = endpoint_ipv4_number(part);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  return numbers.back() < limit;
}

bool endpoint_valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    std::string inner(host.substr(1, host.size() - 2));
    in6_addr addr{};
    return ::inet_pton(AF_INET6, inner.c_str(), &addr) == 1;
  }
  std::string domain = endpoint_percent_decode(host);
  if (domain.empty() || !text::is_valid_utf8(domain)) return false;
  for (char& c : domain) {
    if (endpoint_forbidden_domain_byte(c)) return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (endpoint_ends_in_number(domain)) return endpoint_valid_ipv4(domain);
  return true;
}

bool endpoint_valid_port(std::string_view port) {
  std::uint32_t value = 0;
  for (char c : port) {
    if (!endpoint_is_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

bool is_valid_http_endpoint(std::optional<std::string_view> text) {
  if (!text) return false;
  std::string url = endpoint_cleaned(*text);

  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !endpoint_is_alpha(url[0])) return false;
  std::string scheme;
  for (char c : std::string_view(url).substr(0, colon)) {
    if (!(endpoint_is_alpha(c) || endpoint_is_digit(c) || c == '+' || c == '-' || c == '.')) return false;
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (scheme != "http" && scheme != "https") return false;

  // Special schemes: any run of slashes (either way) leads into the authority.
  std::size_t pos = colon + 1;
  while (pos < url.size() && (url[pos] == '/' || url[pos] == '\\')) ++pos;
  std::size_t end = url.find_first_of("/\\?#", pos);
  std::string_view authority = std::string_view(url).substr(pos, end == std::string::npos ? std::string::npos : end - pos);

  std::size_t at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);

  bool in_brackets = false;
  std::size_t split = std::string_view::npos;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    char c = host_port[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      split = i;
      break;
    }
  }
  std::string_view host = host_port.substr(0, split);
  if (!endpoint_valid_host(host)) return false;
  return split == std::string_view::npos || endpoint_valid_port(host_port.substr(split + 1));
}

}  // namespace vellmar::net
