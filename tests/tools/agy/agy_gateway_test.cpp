// The Antigravity gateway settings as routing reads them: protocol, catalogue and its effort variants,
// the model ids a provider renders, and the routable test.
#include "tools/agy/agy_gateway.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;

std::string catalogue_text(std::string_view gateway, bool expand) {
  json::value g = json::parse(gateway);
  auto c = agy_project_models(g.if_object(), expand);
  return c ? json::to_compact(json::value(*c)) : "none";
}

TEST(AgyGateway, WireProtocol) {
  std::pair<std::string, std::string> cases[] = {
      {R"({"wireProtocol":"openai"})", "openai"}, {R"({"wireProtocol":" openai "})", "openai"},
      {R"({"wireProtocol":"OpenAI"})", "genai"},  {R"({"wireProtocol":5})", "genai"},
      {R"({})", "genai"},
  };
  for (const auto& [gateway, want] : cases) {
    json::value g = json::parse(gateway);
    EXPECT_EQ(agy_wire_protocol(g.if_object()), want) << gateway;
    EXPECT_EQ(parse_agy_gateway_config(json::parse(R"({"gateway":)" + gateway + "}")), AgyGatewayConfig{want});
  }
  EXPECT_EQ(agy_wire_protocol(nullptr), "genai");
  EXPECT_FALSE(parse_agy_gateway_config(json::parse(R"({"gateway":"openai"})")));
  EXPECT_FALSE(parse_agy_gateway_config(json::parse(R"({"env":{}})")));
}

TEST(AgyGateway, Catalogue) {
  // ids: trimmed, deduplicated, non-strings and blanks dropped; an unknown default falls back to the first
  EXPECT_EQ(catalogue_text(R"({"models":["a"," a ","",5,"b"],"defaultModel":"x",
      "modelOptions":{"a":{"displayName":" A ","maxOutputTokens":10,"supportsThinking":false,"supportsImages":true},
                      "b":{"maxTokens":8192.0}}})", false),
            R"({"defaultModelId":"a","list":[{"modelId":"a","displayName":"A","supportsImages":true},{"modelId":"b"}]})");
  EXPECT_EQ(catalogue_text(R"({"models":[]})", true), "none");
  EXPECT_EQ(catalogue_text(R"({"models":"a"})", true), "none");

  // effort variants in table order; the default model's default effort names the catalogue's default
  struct Case {
    const char* options;
    const char* wire;
    const char* ids;
    const char* default_id;
  } cases[] = {
      {R"({"effortVariants":["high","low","ultra"]})", "genai", "m@low m@high", "m@high"},
      {R"({"effortVariants":["high","low"],"defaultEffort":"low"})", "genai", "m@low m@high", "m@low"},
      {R"({"effortVariants":["low"]})", "genai", "m@low", "m@low"},
      {R"({"effortVariants":["max","medium"]})", "openai", "m@medium m@max", "m@medium"},
      {R"({"effortVariants":["max"]})", "genai", "m", "m"},
      {R"({"effortVariants":"high"})", "genai", "m", "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string gateway = std::string(R"({"wireProtocol":")") + c.wire + R"(","models":["m","n"],"modelOptions":{"m":)" +
                          c.options + "}}";
    json::value g = json::parse(gateway);
    auto cat = agy_project_models(g.if_object(), true);
    ASSERT_TRUE(cat);
    std::string ids;
    for (const auto& e : cat->at("list").get_array()) {
      std::string id(e.at("modelId").get_string());
      if (id != "n") ids += (ids.empty() ? "" : " ") + id;
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(cat->at("defaultModelId").get_string(), c.default_id);
  }
  // variant names carry one effort label, after the base name without an existing label
  EXPECT_EQ(catalogue_text(R"J({"wireProtocol":"openai","models":["m"],
      "modelOptions":{"m":{"displayName":"Pro (High)","maxTokens":100,"effortVariants":["max"]}}})J", true),
            R"J({"defaultModelId":"m@max","list":[{"modelId":"m@max","displayName":"Pro (Max)","maxTokens":100}]})J");
  EXPECT_EQ(catalogue_text(R"J({"models":["m"],"modelOptions":{"m":{"effortVariants":["low"]}}})J", true),
            R"J({"defaultModelId":"m@low","list":[{"modelId":"m@low","displayName":"m (Low)"}]})J");
}

TEST(AgyGateway, ModelIdsAndRoutable) {
  const char* with_key = R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"models":["a","b"],
      "modelOptions":{"b":{"effortVariants":["low","high"]}}}})";
  EXPECT_EQ(agy_model_ids(json::parse(with_key)), (std::vector<std::string>{"a", "b@low", "b@high"}));
  // without a key the settings render no gateway and so no models
  EXPECT_TRUE(agy_model_ids(json::parse(R"({"env":{"GEMINI_API_KEY":"  "},"gateway":{"models":["a"]}})")).empty());
  EXPECT_TRUE(agy_model_ids(json::parse(R"({"env":{"GEMINI_API_KEY":"k"}})")).empty());

  auto provider = [](std::string_view settings) {
    model::Provider p;
    p.settings_config_ = json::parse(settings);
    return p;
  };
  EXPECT_TRUE(is_agy_routable(provider(with_key)));
  EXPECT_TRUE(is_agy_routable(provider(R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"caCertPath":" "}})")));
  EXPECT_FALSE(is_agy_routable(provider(R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"caCertPath":"/ca.pem"}})")));
  EXPECT_FALSE(is_agy_routable(provider(R"({"env":{}})")));
  EXPECT_FALSE(is_agy_routable(provider("null")));
  model::Provider official = provider(with_key);
  official.category_ = "official";
  EXPECT_TRUE(is_agy_official_provider(official));
  EXPECT_FALSE(is_agy_routable(official));
  model::Provider card = provider(with_key);
  card.meta_.emplace().provider_type_ = "Google-Official";  // exact text only
  EXPECT_FALSE(is_agy_official_provider(card));
  card.meta_->provider_type_ = "google-official";
  EXPECT_TRUE(is_agy_official_provider(card));
}

}  // namespace
