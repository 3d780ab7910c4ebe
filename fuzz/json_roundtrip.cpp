// Parse-then-write round trips of the JSON codec: the plain and the duplicate-reporting reads agree,
// and writing a parsed value then parsing it again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = vellmar::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::ParseError fast_error;
  auto fast = json::try_parse(text, &fast_error);
  bool exact_ok = true;
  json::value exact;
  try {
    exact = json::parse_detailed(text).root;
  } catch (const json::ParseFailure&) {
    exact_ok = false;
  }
  if (fast.has_value() != exact_ok) std::abort();
  if (!fast) return 0;
  std::string once = json::to_compact(*fast);
  if (once != json::to_compact(exact)) std::abort();
  if (json::to_compact(json::parse(once)) != once) std::abort();
  std::string canonical = json::to_canonical(*fast);
  if (json::to_canonical(json::parse(json::to_pretty(*fast))) != canonical) std::abort();
  return 0;
}
