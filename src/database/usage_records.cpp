#include "database/usage_records.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/json.h"

namespace vellmar::database {

namespace {
void key(std::string& out, const char* name, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out += name;
  out += "\":";
}
void num(std::string& out, const char* name, std::uint64_t v) {
  key(out, name);
  out += std::to_string(v);
}
void str(std::string& out, const char* name, std::string_view v) {
  key(out, name);
  json::write_string(out, v);
}
void opt_num(std::string& out, const char* name, const std::optional<std::uint64_t>& v) {
  key(out, name);
  out += v ? std::to_string(*v) : std::string("null");
}

std::uint64_t non_negative_integer(const boost::json::value* v) {
  if (!v) return 0;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return 0;
}
}  // namespace

std::string format_float32(float f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
  auto e = s.find('e');
  if (e != std::string::npos) {
    // "1e-07" -> "1e-7", "1e+20" -> "1e20"
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
    exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string to_json(const UsageTrendPoint& p) {
  std::string out = "{";
  key(out, "date", true);
  json::write_string(out, p.date);
  num(out, "requestCount", p.request_count);
  str(out, "totalCost", p.total_cost);
  num(out, "totalTokens", p.total_tokens);
  num(out, "totalInputTokens", p.total_input_tokens);
  num(out, "totalOutputTokens", p.total_output_tokens);
  num(out, "totalCacheCreationTokens", p.total_cache_creation_tokens);
  num(out, "totalCacheReadTokens", p.total_cache_read_tokens);
  out.push_back('}');
  return out;
}

std::string to_json(const ModelStats& s) {
  std::string out = "{";
  key(out, "model", true);
  json::write_string(out, s.model);
  num(out, "requestCount", s.request_count);
  num(out, "totalTokens", s.total_tokens);
  str(out, "totalCost", s.total_cost);
  str(out, "avgCostPerRequest", s.avg_cost_per_request);
  key(out, "successRate");
  out += std::isfinite(s.success_rate) ? format_float32(s.success_rate) : std::string("null");
  num(out, "cacheReadTokens", s.cache_read_tokens);
  num(out, "cacheableInputTokens", s.cacheable_input_tokens);
  num(out, "speedOutputTokens", s.speed_output_tokens);
  num(out, "speedGenerationMs", s.speed_generation_ms);
  num(out, "estSpeedOutputTokens", s.est_speed_output_tokens);
  num(out, "estSpeedDurationMs", s.est_speed_duration_ms);
  opt_num(out, "firstTokenMedianMs", s.first_token_median_ms);
  opt_num(out, "estFirstTokenMedianMs", s.est_first_token_median_ms);
  out.push_back('}');
  return out;
}

std::uint64_t sum_detail_tokens(const boost::json::value* array, std::string_view pointer) {
  if (!array || !array->is_array()) return 0;
  std::uint64_t total = 0;
  for (const auto& element : array->get_array()) {
    boost::system::error_code ec;
    const boost::json::value* found = element.find_pointer(pointer, ec);
    total += ec ? 0 : non_negative_integer(found);
  }
  return total;
}

SessionTokenSplit split_session_tokens(const boost::json::object& usage) {
  SessionTokenSplit out;
  out.cached_input = sum_detail_tokens(usage.if_contains("inputTokensDetails"), "/cached_tokens");
  out.reasoning = sum_detail_tokens(usage.if_contains("outputTokensDetails"), "/reasoning_tokens");
  const std::uint64_t input = non_negative_integer(usage.if_contains("inputTokens"));
  out.fresh_input = input > out.cached_input ? input - out.cached_input : 0;
  return out;
}

}  // namespace vellmar::database
