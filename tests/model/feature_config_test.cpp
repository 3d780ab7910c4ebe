// The JSON forms of the logging and proxy feature switches.
#include <gtest/gtest.h>

#include "model/feature_config.h"

namespace vellmar::model {
namespace {

TEST(FeatureConfig, DefaultsAreWrittenInFieldOrder) {
  EXPECT_EQ(to_text(LogConfig{}), R"({"enabled":true,"level":"info"})");
  EXPECT_EQ(to_text(RectifierConfig{}),
            R"({"enabled":true,"requestThinkingSignature":true,"requestThinkingBudget":true,"requestMediaFallback":true,"requestMediaHeuristic":true})");
  EXPECT_EQ(to_text(OptimizerConfig{}), R"({"enabled":false,"thinkingOptimizer":true,"cacheInjection":true})");
  EXPECT_EQ(to_text(PrivacyFilterConfig{}), R"({"enabled":false,"filterToolResults":false})");
  EXPECT_EQ(to_text(CopilotOptimizerConfig{}),
            R"({"enabled":true,"requestClassification":true,"toolResultMerging":true,"compactDetection":true,"deterministicRequestId":true,"subagentDetection":true,"warmupDowngrade":true,"warmupModel":"gpt-5-mini","stripThinking":true})");

  EXPECT_EQ(from_text<RectifierConfig>(to_text(RectifierConfig{})), RectifierConfig{});
  EXPECT_EQ(from_text<LogConfig>("{}"), LogConfig{});
  EXPECT_EQ(from_text<RectifierConfig>("{}"), RectifierConfig{});
  EXPECT_EQ(from_text<OptimizerConfig>("{}"), OptimizerConfig{});
  EXPECT_EQ(from_text<PrivacyFilterConfig>("{}"), PrivacyFilterConfig{});
  EXPECT_EQ(from_text<CopilotOptimizerConfig>("{}"), CopilotOptimizerConfig{});
}

TEST(FeatureConfig, PartialForeignAndBadObjects) {
  EXPECT_EQ(from_text<OptimizerConfig>(R"({"enabled":true})"), (OptimizerConfig{true, true, true}));
  EXPECT_EQ(from_text<PrivacyFilterConfig>(R"({"enabled":true})"), (PrivacyFilterConfig{true, false}));
  EXPECT_EQ(from_text<OptimizerConfig>(R"({"Enabled":true,"x":{"deep":[1]},"cacheInjection":false})"),
            (OptimizerConfig{false, true, false}));
  EXPECT_EQ(from_text<OptimizerConfig>("[true]"), (OptimizerConfig{true, true, true}));

  auto error = [](auto read) {
    try {
      read();
    } catch (const DecodeError& e) {
      return e.message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(error([] { from_text<OptimizerConfig>(R"({"enabled":true,"enabled":false})"); }), "duplicate field `enabled`");
  EXPECT_EQ(error([] { from_text<LogConfig>(R"({"level":3})"); }), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(error([] { from_text<CopilotOptimizerConfig>("7"); }),
            "invalid type: integer `7`, expected struct CopilotOptimizerConfig");
}

TEST(FeatureConfig, LogLevelFilter) {
  struct Case {
    bool enabled;
    const char* level;
    LogLevelFilter expected;
  };
  for (const Case& c : {Case{true, "WARN", LogLevelFilter::Warn}, Case{true, "error", LogLevelFilter::Error},
                        Case{true, "Debug", LogLevelFilter::Debug}, Case{true, "trace", LogLevelFilter::Trace},
                        Case{true, "verbose", LogLevelFilter::Info}, Case{false, "trace", LogLevelFilter::Off}}) {
    EXPECT_EQ((LogConfig{c.enabled, c.level}.level_filter()), c.expected) << c.level;
  }
}

}  // namespace
}  // namespace vellmar::model
