// The credentials a Claude Desktop provider must carry.
#include "tools/claude_desktop/claude_desktop_direct.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "model/record.h"
#include "support/helpers.h"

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

// The provider in its stored JSON form with the given settings and meta (meta "null" leaves it out).
model::Provider desktop_provider(std::string_view id, std::string_view settings, std::string_view meta) {
  std::string text = fmt::format(R"({{"id":"{}","name":"N","settingsConfig":{})", id, settings);
  if (meta != "null") text += fmt::format(R"(,"meta":{})", meta);
  return model::from_text<model::Provider>(text + "}");
}

// "ok" or the key of the localized refusal.
std::string desktop_outcome(const model::Provider& p) {
  try {
    claude_desktop_validate_settings(p);
    return "ok";
  } catch (const AppError& e) {
    return e.key().empty() ? e.display() : e.key();
  }
}

TEST(ClaudeDesktopDirect, ValidationRoutesEachModeToItsChecks) {
  const std::string creds = R"({"env":{"ANTHROPIC_BASE_URL":"https://u","ANTHROPIC_AUTH_TOKEN":"t"}})";
  struct Case {
    std::string id, settings, meta, outcome;
  };
  const Case cases[] = {
      {"claude-desktop-official", "5", R"({"claudeDesktopMode":"proxy"})", "ok"},
      // direct mode
      {"p", "5", "null", "claude_desktop.provider.settings_not_object"},
      {"p", "{}", "null", "claude_desktop.provider.env_missing"},
      {"p", creds, "null", "ok"},
      {"p", creds, R"({"apiFormat":""})", "ok"},
      {"p", creds, R"({"apiFormat":"  "})", "ok"},
      {"p", creds, R"({"apiFormat":"anthropic"})", "ok"},
      {"p", creds, R"({"apiFormat":" anthropic"})", "claude_desktop.provider.api_format_unsupported"},
      {"p", creds, R"({"apiFormat":"openai_chat"})", "claude_desktop.provider.api_format_unsupported"},
      {"p", creds, R"({"providerType":"codex_oauth"})", "claude_desktop.provider.type_unsupported"},
      {"p", creds, R"({"providerType":"other"})", "ok"},
      {"p", creds, R"({"isFullUrl":true})", "claude_desktop.provider.full_url_unsupported"},
      {"p", creds, R"({"isFullUrl":false,"claudeDesktopMode":"direct"})", "ok"},
      {"p", creds, R"({"claudeDesktopModelRoutes":{"claude-sonnet-5[1m]":{"model":""}}})", "claude_desktop.provider.route_invalid"},
      {"p", creds, R"({"claudeDesktopModelRoutes":{"claude-sonnet-":{"model":""}}})", "claude_desktop.provider.route_invalid"},
      {"p", creds, R"({"claudeDesktopModelRoutes":{"gpt-5":{"model":""}}})", "claude_desktop.provider.route_invalid"},
      {"p", creds, R"({"claudeDesktopModelRoutes":{"  ":{"model":"gpt-5"}}})", "ok"},
      {"p", creds, R"({"claudeDesktopModelRoutes":{"CLAUDE-SONNET-5":{"model":" CLAUDE-SONNET-5 "}}})", "ok"},
      {"p", creds, R"({"claudeDesktopModelRoutes":{"CLAUDE-SONNET-5":{"model":"claude-sonnet-5"}}})",
       "claude_desktop.provider.direct_mapping_unsupported"},
      {"p", creds, R"({"claudeDesktopModelRoutes":{"anthropic/claude-opus-5":{"model":""}}})", "ok"},
      // routes are checked before the credentials
      {"p", "{}", R"({"claudeDesktopModelRoutes":{"gpt-5":{"model":""}}})", "claude_desktop.provider.route_invalid"},
      // proxy mode
      {"p", "5", R"({"claudeDesktopMode":"proxy"})", "claude_desktop.provider.settings_not_object"},
      {"p", creds, R"({"claudeDesktopMode":"proxy","apiFormat":"openai_chat"})", "claude_desktop.provider.routes_missing"},
      {"p", creds, R"({"claudeDesktopMode":"proxy","apiFormat":"cohere"})", "claude_desktop.provider.api_format_unsupported"},
      {"p", creds, R"({"claudeDesktopMode":"proxy","claudeDesktopModelRoutes":{"claude-sonnet-5":{"model":"glm-5"}}})", "ok"},
      {"p", R"({"env":{"ANTHROPIC_BASE_URL":"https://u"}})",
       R"({"claudeDesktopMode":"proxy","claudeDesktopModelRoutes":{"claude-sonnet-5":{"model":"glm-5"}}})",
       "claude_desktop.provider.credentials_missing"},
      {"p", R"({"env":{"ANTHROPIC_BASE_URL":"https://u"}})",
       R"({"claudeDesktopMode":"proxy","providerType":"github_copilot","claudeDesktopModelRoutes":{"claude-sonnet-5":{"model":"gpt-5"}}})",
       "ok"},
      {"p", R"({"baseURL":"https://u","apiKey":"k"})",
       R"({"claudeDesktopMode":"proxy","claudeDesktopModelRoutes":{"claude-sonnet-5":{"model":"glm-5"}}})", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + " " + c.meta);
    EXPECT_EQ(desktop_outcome(desktop_provider(c.id, c.settings, c.meta)), c.outcome);
  }
}

TEST(ClaudeDesktopDirect, RoutingNeedAndFamilyRank) {
  const std::string creds = R"({"env":{"ANTHROPIC_BASE_URL":"https://u","ANTHROPIC_AUTH_TOKEN":"t"}})";
  EXPECT_TRUE(claude_desktop_needs_routing(desktop_provider("p", creds, R"({"claudeDesktopMode":"direct","providerType":"codex_oauth"})")));
  EXPECT_FALSE(claude_desktop_needs_routing(desktop_provider("p", creds, R"({"claudeDesktopMode":"direct"})")));
  EXPECT_TRUE(claude_desktop_needs_routing(desktop_provider("p", creds, R"({"claudeDesktopMode":"proxy"})")));
  EXPECT_FALSE(claude_desktop_needs_routing(
      desktop_provider("claude-desktop-official", creds, R"({"claudeDesktopMode":"proxy","providerType":"xai_oauth"})")));

  const std::pair<std::string, int> ranks[] = {{"claude-sonnet-5", 0}, {"claude-opus-5", 1}, {"claude-fable-5", 2},
                                               {"CLAUDE-HAIKU-4-5", 3}, {"gpt-5", 4}, {"opus-sonnet", 1}};
  for (const auto& [model, rank] : ranks) EXPECT_EQ(claude_model_family_rank(model), rank) << model;
}

}  // namespace
