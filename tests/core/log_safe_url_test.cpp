#include "core/log_safe_url.h"

namespace vellmar::logsafe {
namespace {

TEST(LogSafeUrl, SanitizeTable) {
  struct Case {
    std::string text;
    std::vector<std::string> secrets;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"https://user:pw@api.example.com/a/b?key=sk-1#frag", {}, "https://api.example.com/a/b"},
      {"//api.example.com/v1?key=x", {}, "//api.example.com/v1"},
      {"user:pw@api.example.com/v1?key=x", {}, "api.example.com/v1"},
      {"https://api.example.com", {}, "https://api.example.com/"},
      {"https://api.example.com/secret1234/x", {"secret1234"}, "https://api.example.com/[REDACTED]/x"},
      {"https://api.example.com/abcdefg/x", {"abcdefg"}, "https://api.example.com/abcdefg/x"},
      {"plain text with token=abc", {}, "plain text with token=abc"},
      {"no url ?query", {}, "no url "},
      {"", {}, ""},
      {"mailto:someone@example.com", {}, "example.com"},  // no host: the text rules drop up to the last "@"
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_url_for_log(c.text, c.secrets), c.expected) << c.text;
  // Characters, not bytes: seven CJK characters are 21 bytes and stay.
  EXPECT_EQ(sanitize_url_for_log("一二三四五六七", {"一二三四五六七"}), "一二三四五六七");
  EXPECT_EQ(sanitize_url_for_log("一二三四五六七八", {"一二三四五六七八"}), "[REDACTED]");
  EXPECT_EQ((LogSafeUrl{"https://u:p@h/p?q", {}}.str()), "https://h/p");
}

TEST(LogSafeUrl, DescribeTarget) {
  EXPECT_EQ(describe_target_for_log("https://user:pw@api.example.com:8443/v1/messages?key=1"), "https://api.example.com:8443");
  EXPECT_EQ(describe_target_for_log("//api.example.com/x"), "//api.example.com");
  EXPECT_EQ(describe_target_for_log("not a url"), "[invalid target]");
  EXPECT_EQ(describe_target_for_log(""), "[invalid target]");
}

}  // namespace
}  // namespace vellmar::logsafe
