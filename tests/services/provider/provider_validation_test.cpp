#include "services/provider/provider_validation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "model/record.h"
#include "support/helpers.h"
#include "support/png_fixture.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;

// A provider from its stored JSON form: `extra` holds further members ("category", "meta", "icon").
model::Provider validation_provider(std::string_view settings, std::string_view extra = "", std::string_view id = "p1") {
  return model::from_text<model::Provider>(
      fmt::format(R"({{"id":"{}","name":"N","settingsConfig":{}{}{}}})", id, settings, extra.empty() ? "" : ",", extra));
}

// "ok", the key of a localized refusal, or the display text of any other error.
std::string validation_outcome(AppType app, const model::Provider& p) {
  try {
    validate_provider_settings(app, p);
    return "ok";
  } catch (const AppError& e) {
    return e.kind() == AppError::Kind::Localized ? e.key() : e.display();
  }
}

struct ValidationCase {
  AppType app;
  std::string settings;
  std::string extra;
  std::string outcome;
};

void check_validation_cases(const std::vector<ValidationCase>& cases) {
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", model::as_str(c.app), c.settings, c.extra));
    EXPECT_EQ(validation_outcome(c.app, validation_provider(c.settings, c.extra)), c.outcome);
  }
}

const std::string MULTIPLIER_ERROR = "无效输入: Billing multiplier must be a decimal from 0 to 1000.";

TEST(ProviderValidation, MetaRulesAndTheirOrder) {
  const std::string bad_icon = R"("icon":"data:image/svg+xml;base64,PHN2Zy8+")";
  check_validation_cases({
      {AppType::Claude, "{}", R"("meta":{"billingMultiplier":"1000"})", "ok"},
      {AppType::Claude, "{}", R"("meta":{"billingMultiplier":" 0.25 "})", "ok"},
      {AppType::Claude, "{}", R"("meta":{"billingMultiplier":"1000.1"})", MULTIPLIER_ERROR},
      {AppType::Claude, "{}", R"("meta":{"billingMultiplier":"-1"})", MULTIPLIER_ERROR},
      {AppType::Claude, "{}", R"("meta":{"billingMultiplier":"1e2"})", MULTIPLIER_ERROR},
      {AppType::Claude, "{}", R"("meta":{"billingMultiplier":"  "})", MULTIPLIER_ERROR},
      {AppType::Claude, "{}", R"("meta":{"billingMultiplier":""})", MULTIPLIER_ERROR},
      {AppType::Claude, "{}", R"("meta":{"usage_script":{"enabled":true,"language":"js","code":"","autoQueryInterval":1440}})", "ok"},
      {AppType::Claude, "{}", R"("meta":{"usage_script":{"enabled":true,"language":"js","code":"","autoQueryInterval":1441}})",
       "usage_script.interval_too_large"},
      {AppType::Claude, "{}", R"("icon":"openai")", "ok"},
      {AppType::Claude, "{}", R"("icon":")" + vellmar::testing::png_data_url(16, 16) + "\"", "ok"},
      {AppType::Claude, "{}", bad_icon, "provider.icon.invalid"},
      // first failure wins: multiplier, icon, the application's rule, the usage script
      {AppType::Claude, "5", R"("meta":{"billingMultiplier":"x"},)" + bad_icon, MULTIPLIER_ERROR},
      {AppType::Claude, "5", bad_icon, "provider.icon.invalid"},
      {AppType::Claude, "5", R"("meta":{"usage_script":{"enabled":true,"language":"js","code":"","autoQueryInterval":9999}})",
       "provider.claude.settings.not_object"},
      // an official CodeBuddy provider skips its rule but not the usage script
      {AppType::CodeBuddy, "5", R"("category":"official")", "ok"},
      {AppType::CodeBuddy, "5", R"("category":"official","meta":{"usage_script":{"enabled":true,"language":"js","code":"","autoQueryInterval":1441}})",
       "usage_script.interval_too_large"},
  });
  AppError e = error_of([] {
    validate_provider_settings(AppType::Claude,
                               validation_provider("{}", R"("meta":{"usage_script":{"enabled":true,"language":"js","code":"","autoQueryInterval":1441}})"));
  });
  EXPECT_EQ(e.display(), "自动查询间隔不能超过 1440 分钟（24小时），当前值: 1441 "
                         "(Auto query interval cannot exceed 1440 minutes (24 hours), current: 1441)");
}

TEST(ProviderValidation, ApplicationRows) {
  const std::string grok_ok =
      R"({"config":"[models]\ndefault = \"g\"\n[model.g]\nmodel = \"grok-5\"\nbase_url = \"https://x\"\nname = \"G\"\napi_key = \"k\"\napi_backend = \"openai\"\ncontext_window = 1000\n"})";
  check_validation_cases({
      {AppType::Claude, "[]", "", "provider.claude.settings.not_object"},
      {AppType::Codex, "5", "", "provider.codex.settings.not_object"},
      {AppType::Codex, "{}", "", "provider.codex.auth.missing"},
      {AppType::Codex, R"({"auth":"k"})", "", "provider.codex.auth.not_object"},
      {AppType::Codex, R"({"auth":{}})", "", "ok"},
      {AppType::Codex, R"({"auth":{},"config":null})", "", "ok"},
      {AppType::Codex, R"({"auth":{},"config":" \n "})", "", "ok"},
      {AppType::Codex, R"({"auth":{},"config":5})", "", "provider.codex.config.invalid_type"},
      {AppType::Codex, R"({"auth":{},"config":"model = \"gpt\"\n"})", "", "ok"},
      {AppType::Gemini, "\"x\"", "", "ok"},
      {AppType::Gemini, R"({"env":null})", "", "gemini.validation.invalid_env"},
      {AppType::Gemini, R"({"env":{},"config":1})", "", "gemini.validation.invalid_config"},
      {AppType::Agy, R"({"env":null})", "", "gemini.validation.invalid_env"},
      {AppType::Agy, R"({"env":{},"config":null})", "", "ok"},
      {AppType::GrokBuild, "5", "", "provider.grokbuild.settings.not_object"},
      {AppType::GrokBuild, "{}", R"("category":"official")", "provider.grokbuild.config.missing"},
      {AppType::GrokBuild, R"({"config":""})", R"("category":"official")", "ok"},
      {AppType::GrokBuild, R"({"config":"a = "})", R"("category":"official")", "provider.grokbuild.config.invalid_toml"},
      {AppType::GrokBuild, R"({"config":""})", R"("category":"Official")", "provider.grokbuild.models.missing"},
      {AppType::GrokBuild, grok_ok, "", "ok"},
      {AppType::OpenCode, "5", R"("category":"omo")", "provider.opencode.settings.not_object"},
      {AppType::OpenCode, R"({"provider":{"other":{}}})", R"("category":"omo-slim")", "ok"},
      {AppType::OpenCode, R"({"provider":{"other":{}}})", "", "provider.opencode.fragment_missing"},
      {AppType::OpenCode, R"({"npm":"@ai-sdk/openai","options":{}})", "", "ok"},
      {AppType::OpenCode, R"({"package":"p","models":5})", "", "provider.opencode.native_invalid_field"},
      {AppType::OpenClaw, "5", "", "provider.openclaw.settings.not_object"},
      {AppType::Hermes, "5", "", "provider.hermes.settings.not_object"},
      {AppType::ZCode, "5", "", "无效输入: ZCode configuration must be a JSON object"},
      {AppType::ZCode, "{}", "", "ok"},
      {AppType::WorkBuddy, "5", R"("category":"official")", "无效输入: WorkBuddy configuration must be a JSON object"},
      {AppType::WorkBuddy, "{}", R"("category":"official")", "ok"},
      {AppType::WorkBuddy, "{}", "", "无效输入: Add at least one WorkBuddy model"},
      {AppType::Pi, "5", "", "无效输入: Pi provider configuration must be an object"},
      {AppType::Copilot, "5", "", "copilot.validation.not_object"},
      {AppType::Copilot, R"({"reasoningEffort":" high "})", "", "ok"},
      {AppType::Copilot, R"({"reasoningEffort":"Ultra"})", "", "copilot.validation.invalid_reasoning_effort"},
      {AppType::Copilot, R"({"reasoningEffort":3})", "", "copilot.validation.invalid_reasoning_effort"},
      {AppType::Copilot, R"({"env":[]})", "", "copilot.validation.env_not_object"},
      {AppType::Copilot, R"({"env":{"A":null,"B":1}})", "", "copilot.validation.env_not_string"},
      {AppType::Copilot, R"({"env":{"COPILOT_PROVIDER_HEADERS":"a: 1\r\nb: 2"}})", "", "ok"},
      {AppType::Copilot, R"({"env":{"COPILOT_PROVIDER_HEADERS":"a: 1\tb"}})", "", "copilot.validation.env_multiline"},
      {AppType::Copilot, R"({"env":{"COPILOT_MODEL":"a\r\nb"}})", "", "copilot.validation.env_multiline"},
      {AppType::Copilot, R"({"provider":null})", "", "copilot.validation.provider_not_object"},
      {AppType::Copilot, R"({"provider":{"baseUrl":"ftp://x"},"models":[{"id":"m"}]})", "", "copilot.validation.invalid_base_url"},
      {AppType::Copilot, R"({"provider":{"baseUrl":"https://x"},"models":[]})", "", "copilot.validation.missing_model"},
      {AppType::Copilot, R"({"provider":{"baseUrl":"https://x"},"models":[1]})", "", "copilot.validation.model_not_object"},
      {AppType::Copilot, R"({"provider":{"baseUrl":"https://x","headers":{"a":"1\n2"}},"models":[{"id":"m"}]})", "",
       "copilot.validation.control_chars"},
      {AppType::Copilot, R"({"provider":{"baseUrl":"https://x"},"models":[{"id":"m"}]})", "", "ok"},
      {AppType::ClaudeDesktop, "{}", "", "claude_desktop.provider.env_missing"},
      {AppType::ClaudeDesktop, R"({"env":{"ANTHROPIC_BASE_URL":"https://u","ANTHROPIC_AUTH_TOKEN":"t"}})", "", "ok"},
  });
  EXPECT_EQ(error_display([] { validate_provider_settings(AppType::Codex, validation_provider("{}", "", "relay")); }),
            "供应商 relay 缺少 auth 配置 (Provider relay is missing auth configuration)");
  EXPECT_EQ(error_of([] {
              validate_provider_settings(AppType::Copilot,
                                         validation_provider(R"({"provider":{"baseUrl":"https://x"},"models":[{}]})", "", "a/b"));
            }).key(),
            "copilot.validation.invalid_provider_id");
}

TEST(ProviderValidation, TomlErrorsGiveThePlaceNotTheLine) {
  const std::string secret = "sk-live-do-not-show";
  const std::string config = "model = \"gpt\"\nexperimental_bearer_token = \"" + secret + "\" x\n";
  AppError e = error_of([&] { validate_codex_config_toml(config); });
  EXPECT_EQ(e.kind(), AppError::Kind::Toml);
  EXPECT_TRUE(e.display().starts_with("TOML 解析错误: config.toml: ")) << e.display();
  EXPECT_NE(e.display().find("line 2"), std::string::npos) << e.display();
  EXPECT_EQ(e.display().find(secret), std::string::npos) << e.display();
  EXPECT_EQ(error_display([] { validate_codex_config_toml("a = \"x\"\na = \"y\"\n"); }).find("\"x\""), std::string::npos);

  model::Provider grok = validation_provider(
      json::to_compact(json::value{{"config", "[models]\ndefault = \"" + secret + "\n"}}), R"("category":"official")");
  AppError g = error_of([&] { validate_provider_settings(AppType::GrokBuild, grok); });
  EXPECT_EQ(g.key(), "provider.grokbuild.config.invalid_toml");
  EXPECT_EQ(g.display().find(secret), std::string::npos) << g.display();
  EXPECT_NE(g.display().find("line 2"), std::string::npos) << g.display();
}

TEST(ProviderValidation, ClaudeSettingsNormalizedOnlyForClaude) {
  const std::string settings = R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_SMALL_FAST_MODEL":"s"}})";
  model::Provider claude = validation_provider(settings);
  normalize_claude_settings(AppType::Claude, claude);
  EXPECT_EQ(json::to_compact(claude.settings_config_),
            R"({"env":{"ANTHROPIC_MODEL":"m","ANTHROPIC_DEFAULT_HAIKU_MODEL":"s","ANTHROPIC_DEFAULT_SONNET_MODEL":"m","ANTHROPIC_DEFAULT_OPUS_MODEL":"m"}})");
  model::Provider desktop = validation_provider(settings);
  normalize_claude_settings(AppType::ClaudeDesktop, desktop);
  EXPECT_EQ(desktop, validation_provider(settings));
}

TEST(ProviderValidation, UsageScriptDropsOnlyRepeatedCredentials) {
  struct Case {
    AppType app;
    std::string settings;
    std::string script;  // members after the required ones
    std::string kept;    // the script's apiKey and baseUrl afterwards, "key|url" with "-" for absent
  };
  const std::string claude = R"({"env":{"ANTHROPIC_BASE_URL":"https://api.x/v1/","ANTHROPIC_AUTH_TOKEN":"sk-1"}})";
  const Case cases[] = {
      {AppType::Claude, claude, R"("apiKey":"  sk-1 ","baseUrl":" https://api.x/v1// ")", "-|-"},
      {AppType::Claude, claude, R"("apiKey":"sk-2","baseUrl":"https://api.y")", "sk-2|https://api.y"},
      {AppType::Claude, claude, R"("apiKey":"  ","baseUrl":" / ")", "-|-"},
      {AppType::Claude, claude, R"("apiKey":"sk-1","baseUrl":"https://api.x/v1","templateType":"token_plan")",
       "sk-1|https://api.x/v1"},
      {AppType::Claude, "{}", R"("apiKey":"sk-1","baseUrl":"https://api.x")", "sk-1|https://api.x"},
      {AppType::Codex, R"({"auth":{"OPENAI_API_KEY":"k"},"config":"model_provider = \"c\"\n[model_providers.c]\nbase_url = \"https://c/v1\"\n"})",
       R"("apiKey":"k","baseUrl":"https://c/v1/")", "-|-"},
      {AppType::Gemini, R"({"env":{"GOOGLE_GEMINI_BASE_URL":"https://g","GEMINI_API_KEY":"gk"}})",
       R"("apiKey":"gk","baseUrl":"https://g")", "-|-"},
      {AppType::Kimi, R"({"provider":{"base_url":"https://k","api_key":"kk"}})", R"("apiKey":"kk","baseUrl":"https://other")",
       "-|https://other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + " " + c.script);
    model::Provider p = validation_provider(
        c.settings, fmt::format(R"("meta":{{"usage_script":{{"enabled":true,"language":"js","code":"",{}}}}})", c.script));
    dedupe_usage_script_credentials(c.app, p);
    const model::UsageScript& s = *p.meta_->usage_script_;
    EXPECT_EQ(s.api_key_.value_or("-") + "|" + s.base_url_.value_or("-"), c.kept);
  }
  model::Provider bare = validation_provider(claude);
  dedupe_usage_script_credentials(AppType::Claude, bare);
  EXPECT_FALSE(bare.meta_.has_value());
}

TEST(ProviderValidation, BaseUrlNormalization) {
  const std::pair<std::string, std::string> cases[] = {
      {" https://x/v1/ ", "https://x/v1"}, {"https://x//", "https://x"}, {"  ", ""}, {"/", ""}, {"a/b", "a/b"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_base_url(in), out) << in;
}

}  // namespace
