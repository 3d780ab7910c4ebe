// What routing reads from a Codex provider: the declared models, the official-login test and the
// configuration check.
#include "tools/codex/codex_provider.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;

TEST(CodexProvider, DeclaredModels) {
  struct Case {
    const char* settings;
    const char* config;
    std::vector<std::string> models;
  } cases[] = {
      {R"({"modelCatalog":{"models":[{"model":" a "},{"model":"b"},{"model":"a"},{"model":""},{"x":1},"c"]}})",
       R"(model = "z")", {"a", "b"}},
      {R"({})", R"(model = " gpt-5.5 ")", {"gpt-5.5"}},
      {R"({"modelCatalog":{"models":[{"model":"a"}]}})", R"(model = "copilot-fusion-auto[1m]")",
       {"copilot-fusion-auto", "a"}},
      {R"({"modelCatalog":{"models":[{"model":"a"},{"model":"copilot-fusion-auto [1M]"}]}})",
       R"(model = "copilot-fusion-auto")", {"a", "copilot-fusion-auto [1M]"}},
      {R"({"modelCatalog":{"models":{"model":"a"}}})", R"(model = "z")", {"z"}},
      {R"({})", R"(model = )", {}},
      {R"({})", R"(model = "  ")", {}},
      {R"([])", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codex_declared_models(json::parse(c.settings), c.config), c.models) << c.settings << " / " << c.config;
  }
}

TEST(CodexProvider, OfficialLogin) {
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::string> category;
    const char* settings;
    bool bound;
    bool official_auth;
  } cases[] = {
      {"built-in official", "codex-official", "official", "null", false, true},
      {"built-in id, not official", "codex-official", std::nullopt, R"({"auth":{}})", false, true},
      {"built-in id with its own key", "codex-official", std::nullopt, R"({"auth":{"OPENAI_API_KEY":"sk"}})", false, false},
      {"bound login", "p", std::nullopt, R"({"auth":{},"config":"model = \"gpt\""})", true, true},
      {"bound login, no auth object", "p", std::nullopt, R"({"config":""})", true, false},
      {"bound login, config not text", "p", std::nullopt, R"({"auth":{},"config":1})", true, false},
      {"bound login, own base URL member", "p", std::nullopt, R"({"auth":{},"base_url":"https://x"})", true, false},
      {"bound login, own provider", "p", std::nullopt, R"({"auth":{},"config":"model_provider = \"relay\""})", true, false},
      {"bound login, own token", "p", std::nullopt, R"({"auth":{},"config":"experimental_bearer_token = \"t\""})", true,
       false},
      {"bound login, base_url", "p", std::nullopt, R"({"auth":{},"config":"base_url = \"https://x\""})", true, false},
      {"bound login, stand-in provider", "p", std::nullopt,
       R"({"auth":{},"config":"model_provider = \"custom\"\n[model_providers.custom]\nname = \"OpenAI\"\nrequires_openai_auth = true\nsupports_websockets = true\nwire_api = \"responses\"\n"})",
       true, true},
      {"bound login, openai provider", "p", std::nullopt, R"({"auth":{},"config":"model_provider = \"openai\""})", true,
       true},
      {"official category, blank key", "p", "official", R"({"auth":{"OPENAI_API_KEY":" "}})", false, true},
      {"third party", "p", std::nullopt, R"({"auth":{"OPENAI_API_KEY":"sk"}})", false, false},
      {"no binding", "p", std::nullopt, R"({"auth":{}})", false, false},
  };
  for (const Case& c : cases) {
    model::Provider p;
    p.id_ = c.id;
    p.category_ = c.category;
    p.settings_config_ = json::parse(c.settings);
    if (c.bound) {
      p.meta_.emplace();
      p.meta_->auth_binding_ = model::AuthBinding{model::AuthBindingSource::ManagedAccount, "codex_oauth", "acct"};
    }
    EXPECT_EQ(is_codex_official_auth(p), c.official_auth) << c.name;
  }
}

TEST(CodexProvider, ConfigProblemIsTheRenderersRefusal) {
  model::Provider p;
  for (const char* ok : {R"({"auth":{},"config":"model = \"x\""})", R"({"auth":{},"config":"  "})",
                         R"({"auth":{"OPENAI_API_KEY":"sk"},"config":"model_provider = \"r\"\n[model_providers.r]\nbase_url = \"https://r.example/v1\""})"}) {
    p.settings_config_ = json::parse(ok);
    EXPECT_FALSE(codex_provider_config_problem(p)) << ok;
  }
  struct Case {
    const char* settings;
    const char* fragment;
  } cases[] = {
      {R"({"auth":{},"config":"model = "})", "config.toml"},
      {R"({"auth":{},"config":"model_provider = \"relay\""})", "[model_providers.relay]"},
      {R"({"auth":{},"config":"model_provider = \"r\"\n[model_providers.r]\nbase_url = \"https://r/v1\"\nrequires_openai_auth = true"})",
       "auth.json"},
      {R"({"auth":{"OPENAI_API_KEY":"sk"},"config":""})", "config.toml"},
      {"null", ""},
  };
  for (const Case& c : cases) {
    p.settings_config_ = json::parse(c.settings);
    std::optional<std::string> problem = codex_provider_config_problem(p);
    ASSERT_TRUE(problem) << c.settings;
    EXPECT_NE(problem->find(c.fragment), std::string::npos) << *problem;
  }
}

}  // namespace
