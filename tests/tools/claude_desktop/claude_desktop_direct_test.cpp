// The credentials a Claude Desktop provider must carry.
#include "tools/claude_desktop/claude_desktop_direct.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;

TEST(ClaudeDesktopDirect, Credentials) {
  model::Provider p;
  p.settings_config_ = json::parse(R"({"env":{"ANTHROPIC_BASE_URL":" https://x/ ","ANTHROPIC_AUTH_TOKEN":"\tt "}})");
  EXPECT_EQ(claude_desktop_direct_credentials(p), (ClaudeDesktopDirectCredentials{"https://x/", "t"}));

  std::pair<std::string, std::string> failures[] = {
      {R"([])", "claude_desktop.provider.env_missing"},
      {R"({"env":"x"})", "claude_desktop.provider.env_missing"},
      {R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t"}})", "claude_desktop.provider.base_url_missing"},
      {R"({"env":{"ANTHROPIC_BASE_URL":5,"ANTHROPIC_AUTH_TOKEN":"t"}})", "claude_desktop.provider.base_url_missing"},
      {R"({"env":{"ANTHROPIC_BASE_URL":"u","ANTHROPIC_AUTH_TOKEN":"  "}})", "claude_desktop.provider.auth_token_missing"},
  };
  for (const auto& [settings, key] : failures) {
    p.settings_config_ = json::parse(settings);
    try {
      claude_desktop_direct_credentials(p);
      ADD_FAILURE() << settings;
    } catch (const AppError& e) {
      EXPECT_EQ(e.key(), key) << settings;
    }
  }
}

}  // namespace
