// Log-safe rendering of URLs: user information, query and fragment never reach a log line, nor any of
// the given secret values. Never fails: text that is not a URL is cleaned by plain text rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::logsafe {

std::string sanitize_url_for_log(std::string_view text, const std::vector<std::string>& secrets = {});
// Scheme and authority only ("https://host:8443", "//host" for a "//"-prefixed text); "[invalid target]".
std::string describe_target_for_log(std::string_view text);
// A copy of `text` in which every occurrence of each secret is replaced by "[REDACTED]", scanning left to
// right without overlaps. Secrets apply in list order, each to the text the previous ones left, so a
// secret that contains another must come first to be hidden whole. A secret shorter than `min_chars`
// characters (Unicode scalar values, not bytes) stays visible; an empty secret never changes anything.
std::string redact_values(std::string_view text, const std::vector<std::string>& secrets, std::size_t min_chars = 8);

// A display adapter: formatting it writes sanitize_url_for_log(text, secrets).
struct LogSafeUrl {
  std::string text;
  std::vector<std::string> secrets;
  std::string str() const { return sanitize_url_for_log(text, secrets); }
};

}  // namespace vellmar::logsafe
