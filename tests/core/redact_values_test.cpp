#include <gtest/gtest.h>

#include "core/log_safe_url.h"

namespace vellmar::logsafe {
namespace {

TEST(RedactValues, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> secrets;
    std::size_t min_chars;
    std::string want;
  };
  const Case cases[] = {
      {"below the minimum stays visible", "key=abcdefg", {"abcdefg"}, 8, "key=abcdefg"},
      {"at the minimum is hidden", "key=abcdefgh", {"abcdefgh"}, 8, "key=[REDACTED]"},
      // Four CJK characters are 12 bytes but 4 characters: hidden at minimum 4, visible at 5.
      {"characters, not bytes (hidden)", "密钥是机密啊", {"是机密啊"}, 4, "密钥[REDACTED]"},
      {"characters, not bytes (visible)", "密钥是机密啊", {"是机密啊"}, 5, "密钥是机密啊"},
      {"every occurrence", "a sk-1 b sk-1 c", {"sk-1"}, 1, "a [REDACTED] b [REDACTED] c"},
      {"no overlaps, left to right", "aaaaa", {"aa"}, 1, "[REDACTED][REDACTED]a"},
      {"text without secrets unchanged", "upstream said 401", {"sk-secret"}, 1, "upstream said 401"},
      {"empty secret changes nothing", "abc", {""}, 0, "abc"},
      {"empty secret list", "abc", {}, 1, "abc"},
      // Each secret works on what the previous left: the longer one first hides it whole ...
      {"containing secret first", "tok=abc123xyz", {"abc123xyz", "abc123"}, 1, "tok=[REDACTED]"},
      // ... and after the shorter one it no longer matches.
      {"contained secret first", "tok=abc123xyz", {"abc123", "abc123xyz"}, 1, "tok=[REDACTED]xyz"},
      // A later secret may match text produced by an earlier replacement; it is applied as told.
      {"later secret sees the marker", "x=s3cr3t", {"s3cr3t", "[REDACTED]"}, 1, "x=[REDACTED]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_values(c.text, c.secrets, c.min_chars), c.want) << c.name;
}

}  // namespace
}  // namespace vellmar::logsafe
