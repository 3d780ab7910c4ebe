// Small text helpers used everywhere: UTF-8 validation and lossy repair, trimming, case folding.
#pragma once

#include <string>
#include <string_view>

namespace vellmar::text {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view s);
// Replaces every invalid sequence by U+FFFD (one per maximal invalid subpart).
std::string to_valid_utf8(std::string_view s);
// Appends the UTF-8 encoding of `cp` (1 to 4 bytes); the caller has checked that it is a scalar value.
void append_utf8(std::string& out, char32_t cp);

std::string_view trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace vellmar::text
