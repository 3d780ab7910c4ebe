#include "core/text_match.h"

#include <boost/json/value.hpp>

#include <fstream>
#include <iterator>
#include <limits>

#include "core/text.h"

namespace vellmar::text {

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) out += '\n';
    out += line;
    first = false;
    start = next;
  }
  return out;
}

namespace {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(content)) return std::nullopt;
  return content;
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::optional<std::int64_t> record_time_candidate(const boost::json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->get_uint64());
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> find_managed_shims(
    const std::filesystem::path& dir, const std::vector<std::pair<std::string, std::string>>& expected) {
  std::vector<std::filesystem::path> out;
  for (const auto& [name, content] : expected) {
    std::filesystem::path path = dir / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    auto text = read_utf8_file(path);
    if (text && crlf_to_lf(*text) == content) out.push_back(std::move(path));
  }
  return out;
}

std::optional<std::int64_t> first_record_time(const std::vector<boost::json::value>& records) {
  for (const boost::json::value& record : records) {
    const boost::json::object* obj = record.if_object();
    if (!obj) continue;
    if (auto t = record_time_candidate(obj->if_contains("time"))) return t;
    if (auto t = record_time_candidate(obj->if_contains("time0"))) return t;
  }
  return std::nullopt;
}

}  // namespace vellmar::text
