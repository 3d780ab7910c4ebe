// The Antigravity gateway settings as routing reads them: protocol, catalogue and its effort variants,
// the model ids a provider renders, and the routable test.
#include "tools/agy/agy_gateway.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"
#include "support/helpers.h"

#include <algorithm>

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
    EXPECT_EQ(agy_gateway_wire_protocol(json::parse(R"({"gateway":)" + gateway + "}")), want) << gateway;
  }
  EXPECT_EQ(agy_gateway_wire_protocol(json::parse(R"({"gateway":"openai"})")), "genai");
  EXPECT_EQ(agy_gateway_wire_protocol(json::parse("[]")), "genai");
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

namespace {

using namespace vellmar;
using namespace vellmar::tools;

std::string agy_check_outcome(std::string_view settings, bool official = false) {
  try {
    parse_agy_provider_settings(json::parse(settings), official);
    return "ok";
  } catch (const AppError& e) {
    return e.key().empty() ? e.what() : e.key() + " | " + e.what();
  }
}

TEST(AgyGateway, SettingsCheck) {
  const std::string gw = "agy.gateway.invalid | Antigravity 网关设置无效：";
  const std::string mo = "agy.gateway.model_options | Antigravity 模型 ";
  std::pair<std::string, std::string> cases[] = {
      {R"({"env":{"GEMINI_API_KEY":"k","GOOGLE_GEMINI_BASE_URL":"u"},"gateway":{"wireProtocol":" openai ","models":["a"],
          "modelOptions":{"a":{"maxTokens":20,"maxOutputTokens":10,"effortVariants":["max"],"defaultEffort":"low",
          "supportsThinking":null}},"customHeaders":{"X-A":"v"},"caCertPath":null}})", "ok"},
      {R"({"gateway":{"wireProtocol":""}})", "ok"},
      {"null", "ok"},
      {R"({"env":null})", "gemini.validation.invalid_env | Gemini 配置格式错误: env 必须是对象 (Gemini config invalid: env must be an object)"},
      {R"({"config":[]})", "gemini.validation.invalid_config | Gemini 配置格式错误: config 必须是对象 (Gemini config invalid: config must be an object)"},
      {R"({"env":{"GEMINI_MODEL":5}})", "配置错误: Antigravity credentials, endpoint and model must be strings"},
      {R"({"config":{"model":{"name":"a\nb"}}})", "配置错误: Antigravity credentials, endpoint and model must be single-line values"},
      {R"({"env":{"GOOGLE_GEMINI_BASE_URL":"u","GEMINI_API_KEY":" "}})",
       "gemini.validation.missing_api_key | Gemini 配置缺少必需字段: GEMINI_API_KEY (Gemini config missing required field: GEMINI_API_KEY)"},
      {R"({"gateway":[]})", gw + "gateway must be an object (Invalid Antigravity gateway settings: gateway must be an object)"},
      {R"({"gateway":{"caCertPath":"a\u0085"}})", gw + "caCertPath (Invalid Antigravity gateway settings: caCertPath)"},
      {R"({"gateway":{"wireProtocol":"OpenAI2"}})", gw + "wireProtocol must be genai or openai (Invalid Antigravity gateway settings: wireProtocol must be genai or openai)"},
      {R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"wireProtocol":"openai"}})", gw + "the OpenAI protocol needs an endpoint URL (Invalid Antigravity gateway settings: the OpenAI protocol needs an endpoint URL)"},
      {R"({"gateway":{"models":"a"}})", gw + "models must be a list (Invalid Antigravity gateway settings: models must be a list)"},
      {R"({"gateway":{"models":[1]}})", gw + "models must be strings (Invalid Antigravity gateway settings: models must be strings)"},
      {R"({"gateway":{"modelOptions":[]}})", mo + "：模型选项格式不对 (Antigravity model : model options must be an object)"},
      {R"({"gateway":{"modelOptions":{"m":{"maxTokens":0}}}})", mo + "m：上下文窗口要填正整数 (Antigravity model m: the context window must be a positive integer)"},
      {R"({"gateway":{"modelOptions":{"m":{"maxOutputTokens":1.5,"maxTokens":9}}}})", mo + "m：输出上限要填正整数 (Antigravity model m: the output limit must be a positive integer)"},
      {R"({"gateway":{"modelOptions":{"m":{"maxOutputTokens":5}}}})", mo + "m：填了输出上限也要填上下文窗口，agy 只收输出上限会报错 (Antigravity model m: set the context window too; agy fails with an output limit alone)"},
      {R"({"gateway":{"modelOptions":{"m":{"maxTokens":19,"maxOutputTokens":10}}}})", mo + "m：上下文窗口至少要是输出上限的 2 倍，否则 agy 每次对话都会报错 (Antigravity model m: the context window must be at least twice the output limit, or every agy turn fails)"},
      {R"({"gateway":{"modelOptions":{"m":{"maxTokens":1999,"maxOutputTokens":1000}}}})", mo + "m：上下文窗口至少要是输出上限的 2 倍，否则 agy 每次对话都会报错 (Antigravity model m: the context window must be at least twice the output limit, or every agy turn fails)"},
      {R"({"gateway":{"modelOptions":{"m":{"maxTokens":2000,"maxOutputTokens":1000}}}})", "ok"},
      {R"({"env":{"GEMINI_API_KEY":"k","GOOGLE_GEMINI_BASE_URL":"u"},"gateway":{"wireProtocol":"OPENAI"}})", gw + "wireProtocol must be genai or openai (Invalid Antigravity gateway settings: wireProtocol must be genai or openai)"},
      {R"({"gateway":{"modelOptions":{"m":{"supportsImages":null}}}})", "ok"},
      {R"({"gateway":{"modelOptions":{"m":{"maxTokens":18446744073709551615,"maxOutputTokens":18446744073709551615}}}})", "ok"},
      {R"({"gateway":{"modelOptions":{"m":{"effortVariants":["High"]}}}})", mo + "m：推理强度档位只能是 low、medium、high、xhigh、max (Antigravity model m: effort variants must be low, medium, high, xhigh or max)"},
      {R"({"gateway":{"modelOptions":{"m":{"supportsImages":"yes"}}}})", mo + "m：图片输入开关格式不对 (Antigravity model m: supportsImages must be a boolean)"},
      {R"({"gateway":{"customHeaders":{"a:b":"v"}}})", gw + "customHeaders (Invalid Antigravity gateway settings: customHeaders)"},
  };
  for (const auto& [settings, want] : cases) EXPECT_EQ(agy_check_outcome(settings), want) << settings;
  // the official sign-in's key and endpoint are the account's: an endpoint alone passes, and the copy lacks both
  EXPECT_EQ(agy_check_outcome(R"({"env":{"GOOGLE_GEMINI_BASE_URL":"u"}})", true), "ok");
  EXPECT_EQ(json::to_compact(parse_agy_provider_settings(json::parse(R"({"env":{"GEMINI_API_KEY":"k","X":"1"}})"), true)),
            R"({"env":{"X":"1"}})");

  // settings that do not pass render no models and cannot be routed
  const char* bad = R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"models":["a"],"modelOptions":{"a":{"maxTokens":-1}}}})";
  EXPECT_TRUE(agy_model_ids(json::parse(bad)).empty());
  model::Provider p;
  p.settings_config_ = json::parse(bad);
  EXPECT_FALSE(is_agy_routable(p));
}

model::Provider agw_provider(std::string_view settings, std::string category = "") {
  model::Provider p;
  p.id_ = "p1";
  p.name_ = "Relay";
  p.category_ = std::move(category);
  p.settings_config_ = json::parse(settings);
  return p;
}

TEST(AgyGateway, RoutedSettingsRefusalsInOrder) {
  struct Case {
    const char* settings;
    std::string category;
    std::string text;
  };
  const Case cases[] = {
      // the official login is refused first, even with a CA and no key
      {R"({"gateway":{"caCertPath":"/ca.pem"}})", "official",
       "Antigravity 的官方登录不能走路由 (An Antigravity official login cannot be routed)"},
      {R"({"env":{"GOOGLE_GEMINI_BASE_URL":"https://x"}})", "", "Gemini 配置缺少必需字段: GEMINI_API_KEY"},
      {R"({"env":{"GEMINI_API_KEY":"  "},"gateway":{"caCertPath":"/ca.pem"}})", "",
       "「Relay」没有 API Key，不能走路由 (\"Relay\" has no API key and cannot be routed)"},
      {R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"caCertPath":"/ca.pem"}})", "",
       "「Relay」用了自定义 CA 证书，只能直连 (\"Relay\" uses a custom CA certificate and can only connect directly)"},
  };
  for (const Case& c : cases) {
    const AppError e = error_of([&] { build_agy_routed_settings(agw_provider(c.settings, c.category), "http://p", {}); });
    EXPECT_EQ(e.kind(), AppError::Kind::Message) << c.settings;
    EXPECT_NE(e.display().find(c.text), std::string::npos) << e.display();
  }
  // a null or blank CA path names no certificate
  const AgyGatewayProjection routed = build_agy_routed_settings(
      agw_provider(R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"caCertPath":null}})"), "http://127.0.0.1:1/", {});
  EXPECT_EQ(json::to_compact(json::value(routed.gateway_config_)),
            R"({"gateway":{"enabled":true,"url":"http://127.0.0.1:1/agy","apiKey":"PROXY_MANAGED","wireProtocol":"genai"}})");
  EXPECT_TRUE(routed.ca_config_.empty());
}

TEST(AgyGateway, RoutedOpenAiGatewayGainsTheStackModels) {
  const std::vector<json::value> extra = {json::parse(R"({"modelId":"k1/x"})"), json::parse(R"({"modelId":"k1/y"})")};
  // " openai " is trimmed to the protocol the gateway speaks, so the extra models are listed
  const AgyGatewayProjection openai = build_agy_routed_settings(
      agw_provider(R"({"env":{"GEMINI_API_KEY":"k","GOOGLE_GEMINI_BASE_URL":"https://r"},
                      "gateway":{"wireProtocol":" openai ","models":["m"]}})"),
      "http://p", extra);
  const json::value& list = openai.gateway_config_.at("models").at("list");
  std::vector<std::string> ids;
  for (const json::value& e : list.as_array()) ids.emplace_back(e.at("modelId").as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"m", "k1/x", "k1/y"}));
  EXPECT_EQ(json::to_compact(openai.gateway_config_.at("gateway").at("wireProtocol")), R"("openai")");

  // genai lists nothing; a catalogue without a list array is left alone
  const AgyGatewayProjection genai = build_agy_routed_settings(
      agw_provider(R"({"env":{"GEMINI_API_KEY":"k"},"gateway":{"models":["m"]}})"), "http://p", extra);
  EXPECT_FALSE(genai.gateway_config_.contains("models"));
  AgyGatewayProjection odd = openai;
  odd.gateway_config_["models"] = json::parse(R"({"list":5})");
  append_agy_openai_models(odd, extra);
  EXPECT_EQ(json::to_compact(odd.gateway_config_.at("models")), R"({"list":5})");
}

TEST(AgyGateway, TargetModelEntriesSortFirst) {
  std::vector<json::value> entries = {json::parse(R"({"modelId":"m@high","n":1})"), json::parse(R"({"modelId":"x"})"),
                                      json::parse(R"({"modelId":"m","n":2})"), json::parse(R"({"name":"no id"})")};
  const std::optional<std::string> target = "m";
  std::stable_sort(entries.begin(), entries.end(), [&](const json::value& a, const json::value& b) {
    return agy_model_first_key(target, a) < agy_model_first_key(target, b);
  });
  std::vector<std::string> order;
  for (const json::value& e : entries) order.push_back(json::to_compact(e));
  EXPECT_EQ(order, (std::vector<std::string>{R"({"modelId":"m@high","n":1})", R"({"modelId":"m","n":2})",
                                             R"({"modelId":"x"})", R"({"name":"no id"})"}));
  // "m@fast" is not an effort suffix; without a target nothing moves
  EXPECT_TRUE(agy_model_first_key(target, json::parse(R"({"modelId":"m@fast"})")));
  EXPECT_FALSE(agy_model_first_key(std::nullopt, json::parse(R"({"modelId":"x"})")));
  EXPECT_FALSE(agy_model_first_key(std::nullopt, json::parse("5")));
}

}  // namespace
