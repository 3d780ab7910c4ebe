// Wire forms of two usage statistics records (trend points and per-model statistics) and the token sums
// the session-usage import takes over arrays of detail objects.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellmar::database {

struct UsageTrendPoint {
  std::string date;
  std::uint64_t request_count = 0;
  std::string total_cost;  // decimal text, USD
  std::uint64_t total_tokens = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_cache_creation_tokens = 0;
  std::uint64_t total_cache_read_tokens = 0;
};

struct ModelStats {
  std::string model;
  std::uint64_t request_count = 0;
  std::uint64_t total_tokens = 0;
  std::string total_cost;
  std::string avg_cost_per_request;
  float success_rate = 0;  // written as null when not finite
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cacheable_input_tokens = 0;
  std::uint64_t speed_output_tokens = 0;
  std::uint64_t speed_generation_ms = 0;
  std::uint64_t est_speed_output_tokens = 0;
  std::uint64_t est_speed_duration_ms = 0;
  std::optional<std::uint64_t> first_token_median_ms;
  std::optional<std::uint64_t> est_first_token_median_ms;
};

// Compact JSON, every key present, in declaration order.
std::string to_json(const UsageTrendPoint& p);
std::string to_json(const ModelStats& s);
// The shortest text that reads back as the same 32-bit float ("0.95", "1.0").
std::string format_float32(float f);

// Sum over the array's elements of the non-negative integer at `pointer`; anything else adds 0; no array
// sums to 0.
std::uint64_t sum_detail_tokens(const boost::json::value* array, std::string_view pointer);

struct SessionTokenSplit {
  std::uint64_t cached_input = 0;
  std::uint64_t reasoning = 0;
  std::uint64_t fresh_input = 0;  // inputTokens minus the cached tokens, never below 0
};
// From a usage object with inputTokens, inputTokensDetails, outputTokens and outputTokensDetails.
SessionTokenSplit split_session_tokens(const boost::json::object& usage);

}  // namespace vellmar::database
