#include "tools/claude/claude_model_keys.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;

TEST(ClaudeModelKeys, FillsFamilyDefaultsAndDropsSmallFast) {
  struct Case {
    std::string before, after;
    bool changed;
  };
  const Case cases[] = {
      // main model alone fills all three, in haiku, sonnet, opus order
      {R"({"env":{"ANTHROPIC_MODEL":"m"}})",
       R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_DEFAULT_HAIKU_MODEL":"m","ANTHROPIC_DEFAULT_SONNET_MODEL":"m","ANTHROPIC_DEFAULT_OPUS_MODEL":"m"}})",
       true},
      // small-fast goes first for haiku, after main for the others, and is removed
      {R"({"env":{"ANTHROPIC_SMALL_FAST_MODEL":"s","ANTHROPIC_MODEL":"m"}})",
       R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_DEFAULT_HAIKU_MODEL":"s","ANTHROPIC_DEFAULT_SONNET_MODEL":"m","ANTHROPIC_DEFAULT_OPUS_MODEL":"m"}})",
       true},
      {R"({"env":{"ANTHROPIC_SMALL_FAST_MODEL":"s"}})",
       R"({"env":{"ANTHROPIC_DEFAULT_HAIKU_MODEL":"s","ANTHROPIC_DEFAULT_SONNET_MODEL":"s","ANTHROPIC_DEFAULT_OPUS_MODEL":"s"}})",
       true},
      // a present key keeps its value whatever it is; a non-string source counts as missing
      {R"({"env":{"ANTHROPIC_MODEL":5,"ANTHROPIC_DEFAULT_HAIKU_MODEL":null,"ANTHROPIC_DEFAULT_SONNET_MODEL":"x","ANTHROPIC_SMALL_FAST_MODEL":"s"}})",
       R"({"env":{"ANTHROPIC_MODEL":5,"ANTHROPIC_DEFAULT_HAIKU_MODEL":null,"ANTHROPIC_DEFAULT_SONNET_MODEL":"x","ANTHROPIC_DEFAULT_OPUS_MODEL":"s"}})",
       true},
      {R"({"env":{"ANTHROPIC_DEFAULT_OPUS_MODEL":"o"}})", R"({"env":{"ANTHROPIC_DEFAULT_OPUS_MODEL":"o"}})", false},
      {R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_DEFAULT_HAIKU_MODEL":"h","ANTHROPIC_DEFAULT_SONNET_MODEL":"s","ANTHROPIC_DEFAULT_OPUS_MODEL":"o"}})",
       R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_DEFAULT_HAIKU_MODEL":"h","ANTHROPIC_DEFAULT_SONNET_MODEL":"s","ANTHROPIC_DEFAULT_OPUS_MODEL":"o"}})",
       false},
      {R"({"env":{}})", R"({"env":{}})", false},
      {R"({"env":"x","ANTHROPIC_MODEL":"m"})", R"({"env":"x","ANTHROPIC_MODEL":"m"})", false},
      {R"([1])", R"([1])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    json::value v = J(c.before);
    EXPECT_EQ(tools::normalize_claude_model_keys(v), c.changed);
    EXPECT_EQ(json::to_compact(v), json::to_compact(J(c.after)));
  }
}

}  // namespace
