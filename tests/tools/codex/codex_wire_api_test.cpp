#include "tools/codex/codex_wire_api.h"

#include <gtest/gtest.h>

#include "model/provider.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;

model::Provider wire_provider(std::string settings, std::optional<std::string> option_format = std::nullopt,
                              std::optional<std::string> auth_kind = std::nullopt) {
  model::Provider p;
  p.id_ = "p";
  p.name_ = "p";
  p.settings_config_ = J(settings);
  if (option_format || auth_kind) {
    model::ProviderMeta meta;
    meta.api_format_ = std::move(option_format);
    if (auth_kind) meta.auth_binding_ = model::AuthBinding{model::AuthBindingSource::ManagedAccount, auth_kind, "acc"};
    p.meta_ = std::move(meta);
  }
  return p;
}

std::string with_url(std::string_view url, std::string_view extra = "") {
  return R"({"auth": {"OPENAI_API_KEY": "k"}, "config": "base_url = \")" + std::string(url) + R"(\"\n")" +
         std::string(extra) + "}";
}

TEST(CodexWireApiChoice, Table) {
  struct Case {
    const char* name;
    model::Provider provider;
    CodexWireApi want;
  } cases[] = {
      {"official", [] { auto p = wire_provider(R"({"auth": {}})"); p.category_ = "official"; return p; }(),
       CodexWireApi::Responses},
      {"xai account", wire_provider(with_url("https://x.example/v1"), std::nullopt, "xai_oauth"), CodexWireApi::Responses},
      {"copilot before anthropic", wire_provider(with_url("https://c.example"), "anthropic", "github_copilot"),
       CodexWireApi::Copilot},
      {"anthropic alias, any case", wire_provider(with_url("https://a.example"), "Anthropic-Messages"),
       CodexWireApi::Anthropic},
      {"anthropic settings key", wire_provider(R"({"api_format": "claude"})"), CodexWireApi::Anthropic},
      {"vendor host", wire_provider(with_url("https://open.bigmodel.cn/api/coding")), CodexWireApi::Responses},
      {"vendor subdomain", wire_provider(with_url("https://eu.api.z.ai/v1")), CodexWireApi::Responses},
      {"vendor chat url, trailing slash",
       wire_provider(with_url("https://api.z.ai/v1/chat/completions/")), CodexWireApi::Chat},
      {"vendor paas v4", wire_provider(with_url("https://open.bigmodel.cn/api/PAAS/v4")), CodexWireApi::Chat},
      {"look-alike host", wire_provider(with_url("https://notapi.z.ai.evil.com/v1")), CodexWireApi::Chat},
      {"responses option", wire_provider(with_url("https://r.example"), "openai_responses"), CodexWireApi::Responses},
      {"responses other case", wire_provider(with_url("https://r.example"), "OpenAI_Responses"), CodexWireApi::Chat},
      {"openai_chat", wire_provider(R"({"apiFormat": "openai_chat"})"), CodexWireApi::Chat},
      {"settings responses", wire_provider(R"({"apiFormat": "openai_responses"})"), CodexWireApi::Responses},
      {"nothing", wire_provider("{}"), CodexWireApi::Chat},
  };
  for (const Case& c : cases) EXPECT_EQ(provider_codex_wire_api(c.provider), c.want) << c.name;
}

TEST(CodexWireApiChoice, ChatCompletionsUrlTest) {
  EXPECT_TRUE(url_ends_with_chat_completions("https://h/v1/CHAT/COMPLETIONS"));
  EXPECT_TRUE(url_ends_with_chat_completions("https://h/chat/completions///"));
  EXPECT_TRUE(url_ends_with_chat_completions("x/chat/completions"));
  EXPECT_FALSE(url_ends_with_chat_completions("https://h/v1/responses"));
}

TEST(CodexWebSearch, SwitchedOffOnlyWhereTheEndpointLacksIt) {
  const std::string catalog = R"(, "modelCatalog": {"models": [{"model": "m"}]})";
  auto p = [&](std::string config, bool with_catalog) {
    return wire_provider(R"({"auth": {}, "config": ")" + config + "\"" + (with_catalog ? catalog : "") + "}");
  };
  EXPECT_TRUE(codex_web_search_unsupported(p("", false), CodexWireApi::Anthropic));
  EXPECT_TRUE(codex_web_search_unsupported(p("", false), CodexWireApi::Copilot));
  EXPECT_FALSE(codex_web_search_unsupported(p("base_url = \\\"https://api.stepfun.com/v1\\\"", true), CodexWireApi::Chat));
  EXPECT_TRUE(codex_web_search_unsupported(p("base_url = \\\"https://api.stepfun.com/v1\\\"", true), CodexWireApi::Responses));
  EXPECT_FALSE(codex_web_search_unsupported(p("base_url = \\\"https://api.stepfun.com/v1\\\"", false), CodexWireApi::Responses));
  EXPECT_TRUE(codex_web_search_unsupported(p("model = \\\" vendor/GLM-4.6 \\\"", true), CodexWireApi::Responses));
  EXPECT_FALSE(codex_web_search_unsupported(p("model = \\\"gpt-5\\\"", true), CodexWireApi::Responses));
}

}  // namespace
