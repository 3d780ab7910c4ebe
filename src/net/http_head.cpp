#include "net/http_head.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"

namespace vellmar::net {

void HeaderMap::append(std::string_view name, std::string_view value) {
  entries_.emplace_back(text::to_lower_ascii(name), std::string(value));
}

void HeaderMap::set(std::string_view name, std::string_view value) {
  std::string lower = text::to_lower_ascii(name);
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == lower; });
  if (first == entries_.end()) {
    entries_.emplace_back(std::move(lower), std::string(value));
    return;
  }
  first->second = std::string(value);
  entries_.erase(std::remove_if(first + 1, entries_.end(), [&](const auto& e) { return e.first == lower; }),
                 entries_.end());
}

void HeaderMap::remove(std::string_view name) {
  std::string lower = text::to_lower_ascii(name);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == lower; }),
                 entries_.end());
}

bool HeaderMap::contains(std::string_view name) const {
  std::string lower = text::to_lower_ascii(name);
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == lower; });
}

std::vector<std::string_view> HeaderMap::values(std::string_view name) const {
  std::string lower = text::to_lower_ascii(name);
  std::vector<std::string_view> out;
  for (const auto& [n, v] : entries_)
    if (n == lower) out.emplace_back(v);
  return out;
}

std::vector<std::string_view> HeaderMap::names() const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : entries_)
    if (std::find(out.begin(), out.end(), n) == out.end()) out.emplace_back(n);
  return out;
}

bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

namespace {

void check_value(std::string_view name, std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw AppError::invalid_input(
        fmt::format("Refusing to send the header {}: its value holds a line break or NUL character", name));
}

}  // namespace

std::string write_raw_upstream_request(std::string_view method, std::string_view target, const HeaderMap& headers,
                                       const std::vector<ClientHeaderName>& client_header_names,
                                       std::string_view body) {
  if (!is_http_token(method)) throw AppError::invalid_input("Refusing to send a request with an invalid method");
  if (target.empty() || std::any_of(target.begin(), target.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c <= 0x20 || c == 0x7F;
      }))
    throw AppError::invalid_input("Refusing to send a request target that is empty or holds spaces or control bytes");
  for (std::string_view name : headers.names()) {
    if (!is_http_token(name))
      throw AppError::invalid_input(
          fmt::format("Refusing to send the header {}: not a valid header name", debug_quote(name)));
    for (std::string_view value : headers.values(name)) check_value(name, value);
  }

  const std::string content_length = std::to_string(body.size());
  std::string out;
  out.reserve(body.size() + 4096);
  out.append(method);
  out.push_back(' ');
  out.append(target);
  out += " HTTP/1.1\r\n";

  bool length_written = false;
  auto write_line = [&](std::string_view spelled, std::string_view value) {
    out.append(spelled);
    out += ": ";
    out.append(value);
    out += "\r\n";
  };
  // Writes one header line unless it is a framing header: the length always comes from the body, and the
  // body is never sent chunked.
  auto write_header = [&](std::string_view lower, std::string_view spelled, std::string_view value) {
    if (lower == "transfer-encoding") return;
    if (lower == "content-length") {
      if (!length_written) write_line(spelled, content_length);
      length_written = true;
      return;
    }
    write_line(spelled, value);
  };

  std::map<std::string, std::size_t, std::less<>> counts;
  std::set<std::string, std::less<>> written;
  for (const auto& recorded : client_header_names) {
    if (!is_http_token(recorded.lower) || text::to_lower_ascii(recorded.lower) != recorded.lower) continue;
    // The spelling must name the same header.
    if (!is_http_token(recorded.spelled) || text::to_lower_ascii(recorded.spelled) != recorded.lower) continue;
    auto values = headers.values(recorded.lower);
    std::size_t& count = counts[recorded.lower];
    if (count >= values.size()) continue;
    write_header(recorded.lower, recorded.spelled, values[count]);
    ++count;
    written.insert(recorded.lower);
  }
  for (std::string_view name : headers.names()) {
    if (written.count(name)) continue;
    for (std::string_view value : headers.values(name)) write_header(name, name, value);
    written.emplace(name);
  }
  if (!length_written) write_line("Content-Length", content_length);
  out += "\r\n";
  out.append(body);
  return out;
}

}  // namespace vellmar::net
