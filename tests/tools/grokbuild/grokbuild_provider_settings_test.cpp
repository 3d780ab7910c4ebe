// The provider settings a Grok Build config names.
#include <gtest/gtest.h>

#include "tools/grokbuild/grokbuild_provider_settings.h"

namespace vellmar::tools {
namespace {

TEST(GrokBuildProviderSettings, ReadsTheDefaultEntryAndRefusesIncompleteOnes) {
  const std::string entry =
      "[models]\ndefault = \" m \"\n[model.m]\nmodel = \" grok-4 \"\nbase_url = \"https://x.ai/v1//\"\n"
      "name = \"Grok\"\napi_backend = \"openai\"\ncontext_window = 256000\napi_key = \" k \"\nenv_key = \"\"\n";
  auto s = grokbuild_provider_settings(entry);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (GrokBuildProviderSettings{"m", "grok-4", "https://x.ai/v1", "Grok", "openai", "k", std::nullopt,
                                           256000}));

  for (const char* bad : {"[models]\ndefault = \"other\"\n[model.m]\nmodel = \"x\"\n", "not [ toml",
                          "[model.m]\nmodel = \"x\"\n"})
    EXPECT_FALSE(grokbuild_provider_settings(bad)) << bad;
  std::string no_window = entry;
  no_window.replace(no_window.find("context_window = 256000"), 23, "context_window = \"big\"");
  EXPECT_FALSE(grokbuild_provider_settings(no_window));
}

}  // namespace
}  // namespace vellmar::tools
