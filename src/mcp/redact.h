// Hides known secret values (API keys, tokens, passwords the caller holds) in a text before it is shown
// to the user or written to a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::mcp {

// A copy of `text` in which every occurrence of each secret is replaced by "[REDACTED]", scanning left to
// right without overlaps. Secrets apply in list order, each to the text the previous ones left, so a
// secret that contains another must come first to be hidden whole. A secret shorter than `min_chars`
// characters (Unicode scalar values, not bytes) stays visible; an empty secret never changes anything.
std::string redact_values(std::string_view text, const std::vector<std::string>& secrets, std::size_t min_chars);

}  // namespace vellmar::mcp
