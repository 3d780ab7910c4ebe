#include "mcp/redact.h"

namespace vellmar::mcp {

namespace {

constexpr std::string_view redacted = "[REDACTED]";

// Characters of a UTF-8 text: every byte that does not continue a sequence starts one.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string redact_values(std::string_view text, const std::vector<std::string>& secrets, std::size_t min_chars) {
  std::string out(text);
  for (const auto& secret : secrets) {
    // An empty secret would match between every two characters; it hides nothing, whatever the minimum.
    if (secret.empty() || char_count(secret) < min_chars) continue;
    std::size_t pos = 0;
    while ((pos = out.find(secret, pos)) != std::string::npos) {
      out.replace(pos, secret.size(), redacted);
      pos += redacted.size();
    }
  }
  return out;
}

}  // namespace vellmar::mcp
