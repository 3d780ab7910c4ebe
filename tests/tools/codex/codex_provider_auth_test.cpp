// The bearer token a Codex config gives its active provider.
#include <gtest/gtest.h>

#include "tools/codex/codex_provider_auth.h"

namespace vellmar::tools {
namespace {

TEST(CodexProviderAuthSource, Cases) {
  struct Case {
    const char* config;
    std::optional<std::string> token;
  } cases[] = {
      {"model_provider = \"r\"\n[model_providers.r]\nexperimental_bearer_token = \" t1 \"\n", "t1"},
      // The named table has none: the top-level token.
      {"model_provider = \"r\"\nexperimental_bearer_token = \"top\"\n[model_providers.r]\nname = \"R\"\n", "top"},
      // A built-in provider reads the top-level token even when its table has one.
      {"model_provider = \"openai\"\nexperimental_bearer_token = \"top\"\n"
       "[model_providers.openai]\nexperimental_bearer_token = \"inner\"\n",
       "top"},
      {"model_providers = { r = { experimental_bearer_token = \"inline\" } }\nmodel_provider = \" r \"\n", "inline"},
      {"experimental_bearer_token = \"   \"\n", std::nullopt},
      {"experimental_bearer_token = 5\n", std::nullopt},
      {"experimental_bearer_token = \"x\" [", std::nullopt},
      {"model_provider = \"r\"\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(codex_provider_auth_source(c.config), c.token) << c.config;
}

}  // namespace
}  // namespace vellmar::tools
