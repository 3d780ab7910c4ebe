#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.h"
#include "support/helpers.h"
#include "tools/copilot/copilot_config.h"

namespace {

using namespace vellmar;

std::string upgraded(std::string_view settings) {
  std::optional<json::object> out = tools::copilot_settings_from_env(J(settings));
  return out ? json::to_compact(*out) : std::string("none");
}

TEST(CopilotSettingsUpgrade, EnvFormBecomesProviderAndModels) {
  struct Case {
    const char* settings;
    const char* expected;
  };
  const Case cases[] = {
      // Nothing to upgrade.
      {R"([1])", "none"},
      {R"({"provider":{"baseUrl":"x"},"env":{"COPILOT_PROVIDER_BASE_URL":"https://b"}})", "none"},
      {R"({"env":"COPILOT_PROVIDER_BASE_URL=https://b"})", "none"},
      {R"({"env":{"COPILOT_PROVIDER_BASE_URL":"  "}})", "none"},
      {R"({"env":{"COPILOT_PROVIDER_BASE_URL":7}})", "none"},
      // Only a base URL: the other keys follow, env (with unknown variables) is dropped.
      {R"({"reasoningEffort":"high","env":{"COPILOT_PROVIDER_BASE_URL":" https://b ","OTHER":"x"},"notes":1})",
       R"({"provider":{"baseUrl":"https://b"},"models":[],"reasoningEffort":"high","notes":1})"},
      // Every variable, in the fixed key order whatever the env order.
      {R"({"env":{"COPILOT_PROVIDER_MAX_OUTPUT_TOKENS":"+4096","COPILOT_PROVIDER_HEADERS":"A: 1\\nB: x:y\r\nC:\nno colon\n : v\nA: 2",)"
       R"("COPILOT_PROVIDER_BEARER_TOKEN":"t","COPILOT_PROVIDER_API_KEY":"k","COPILOT_PROVIDER_BASE_URL":"https://b",)"
       R"("COPILOT_PROVIDER_AZURE_API_VERSION":"2024","COPILOT_PROVIDER_TRANSPORT":"http","COPILOT_PROVIDER_WIRE_API":"responses",)"
       R"("COPILOT_PROVIDER_TYPE":"azure","COPILOT_PROVIDER_MAX_PROMPT_TOKENS":"100","COPILOT_PROVIDER_MODEL_ID":"mid",)"
       R"("COPILOT_PROVIDER_WIRE_MODEL":"wm","COPILOT_MODEL":"m"}})",
       R"({"provider":{"type":"azure","wireApi":"responses","transport":"http","baseUrl":"https://b","apiKey":"k",)"
       R"("bearerToken":"t","azure":{"apiVersion":"2024"},"headers":{"A":"2","B":"x:y","C":""}},)"
       R"("models":[{"id":"m","wireModel":"wm","modelId":"mid","maxPromptTokens":100,"maxOutputTokens":4096}]})"},
      // The id falls back to the model id, then the wire model; equal texts are not repeated.
      {R"({"env":{"COPILOT_PROVIDER_BASE_URL":"u","COPILOT_PROVIDER_WIRE_MODEL":"w"}})",
       R"({"provider":{"baseUrl":"u"},"models":[{"id":"w"}]})"},
      {R"({"env":{"COPILOT_PROVIDER_BASE_URL":"u","COPILOT_MODEL":"m","COPILOT_PROVIDER_WIRE_MODEL":"m","COPILOT_PROVIDER_MODEL_ID":"x"}})",
       R"({"provider":{"baseUrl":"u"},"models":[{"id":"m","modelId":"x"}]})"},
      // Unusable counts and header texts leave their keys out.
      {R"({"env":{"COPILOT_PROVIDER_BASE_URL":"u","COPILOT_MODEL":"m","COPILOT_PROVIDER_MAX_PROMPT_TOKENS":"-1",)"
       R"("COPILOT_PROVIDER_MAX_OUTPUT_TOKENS":"18446744073709551616","COPILOT_PROVIDER_HEADERS":"nothing here"}})",
       R"({"provider":{"baseUrl":"u"},"models":[{"id":"m"}]})"},
      {R"({"env":{"COPILOT_PROVIDER_BASE_URL":"u","COPILOT_MODEL":"m","COPILOT_PROVIDER_MAX_PROMPT_TOKENS":"4k",)"
       R"("COPILOT_PROVIDER_MAX_OUTPUT_TOKENS":"18446744073709551615"}})",
       R"({"provider":{"baseUrl":"u"},"models":[{"id":"m","maxOutputTokens":18446744073709551615}]})"},
      // An input "models" is copied over the built one in its place.
      {R"({"models":[{"id":"kept"}],"env":{"COPILOT_PROVIDER_BASE_URL":"u","COPILOT_MODEL":"m"}})",
       R"({"provider":{"baseUrl":"u"},"models":[{"id":"kept"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(upgraded(c.settings), c.expected) << c.settings;
}

}  // namespace
