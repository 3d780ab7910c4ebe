#include "services/usage/pricing_model_ids.h"

#include <gtest/gtest.h>

namespace {

TEST(PricingModelIds, TrimsAndDropsBlankTexts) {
  EXPECT_EQ(vellmar::services::usage::trimmed_non_blank_strings({" gpt-5 ", "", "   ", "\tclaude\n", "x"}),
            (std::vector<std::string>{"gpt-5", "claude", "x"}));
}

}  // namespace
