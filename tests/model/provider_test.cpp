#include <gtest/gtest.h>

#include "core/error.h"
#include "model/provider.h"
#include "record_check.h"
#include "support/helpers.h"

namespace model = vellmar::model;
namespace json = vellmar::json;
using namespace vellmar::model;
using record_check::text_error;
using record_check::tree_error;

namespace {

struct ErrorCase {
  std::string text;
  std::string error;  // display text of the read from text; the tree read gives the same without position
};

template <class T>
void check_errors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_error<T>(c.text), c.error);
    auto at = c.error.rfind(" at line ");
    EXPECT_EQ(tree_error<T>(c.text), at == std::string::npos ? c.error : c.error.substr(0, at));
  }
}

std::string array_of(std::size_t n, const std::string& element) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + element;
  return out + "]";
}

// A ProviderMeta in array form with n values: empty maps in the two map places, null elsewhere.
std::string meta_array(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + (i == 0 || i == 3 ? "{}" : "null");
  return out + "]";
}

}  // namespace

TEST(ProviderRecord, RoundTrips) {
  record_check::round_trips<Provider>({
      R"({"id":"p1","name":"A","settingsConfig":{"env":{"B":"1"},"a":[1.0,2]},"inFailoverQueue":false})",
      R"({"id":"p1","name":"A","settingsConfig":null,"inFailoverQueue":true})",
      R"({"id":"p","name":"N","settingsConfig":{},"websiteUrl":"https://x","category":"official","createdAt":-5,)"
      R"("sortIndex":18446744073709551615,"notes":"n","meta":{},"icon":"i","iconColor":"#fff","inFailoverQueue":false})",
  });
  record_check::normalizes<Provider>({
      {R"({"inFailoverQueue":false,"settingsConfig":1,"name":"A","id":"p","meta":null,"notes":null,"x":{"y":[]}})",
       R"({"id":"p","name":"A","settingsConfig":1,"inFailoverQueue":false})"},
  });
  auto p = model::from_text<Provider>(R"({"id":"p","name":"A","settingsConfig":{},"category":"official"})");
  EXPECT_TRUE(p.is_official());
  EXPECT_FALSE(p.in_failover_queue_);
  EXPECT_FALSE(p.meta_.has_value());
}

TEST(ProviderRecord, Errors) {
  check_errors<Provider>({
      {R"({"name":"A"})", "missing field `id` at line 1 column 12"},
      {R"({"id":"p","settingsConfig":1})", "missing field `name` at line 1 column 29"},
      {R"({"id":"p","name":"A"})", "missing field `settingsConfig` at line 1 column 21"},
      {R"({"id":"p","name":5,"settingsConfig":1})", "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"id":"p","name":"A","settingsConfig":1,"sortIndex":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 54"},
      {R"({"id":"p","name":"A","settingsConfig":1,"sortIndex":2.5})",
       "invalid type: floating point `2.5`, expected usize at line 1 column 55"},
      {R"({"id":"p","name":"A","settingsConfig":1,"sortIndex":"3"})",
       "invalid type: string \"3\", expected usize at line 1 column 55"},
      {R"({"id":"p","name":"A","settingsConfig":1,"createdAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 71"},
      {R"({"id":"p","name":"A","settingsConfig":1,"inFailoverQueue":null})",
       "invalid type: null, expected a boolean at line 1 column 62"},
      {R"({"id":"p","name":"A","settingsConfig":1,"meta":[]})",
       "invalid length 0, expected struct ProviderMeta with 32 elements at line 1 column 49"},
      {R"({"id":"p","name":"A","settingsConfig":1,"meta":"x"})",
       "invalid type: string \"x\", expected struct ProviderMeta at line 1 column 50"},
      {R"("p")", "invalid type: string \"p\", expected struct Provider at line 1 column 3"},
      {R"([])", "invalid length 0, expected struct Provider with 12 elements at line 1 column 2"},
  });
  // a key given twice: from text the repeated key fails; a value tree keeps the last value
  EXPECT_EQ(text_error<Provider>(R"({"id":"p","name":"A","id":"q","settingsConfig":1})"),
            "duplicate field `id` at line 1 column 25");
  EXPECT_EQ(model::from_value<Provider>(json::parse(R"({"id":"p","name":"A","id":"q","settingsConfig":1})")).id_, "q");
  // free JSON at the nesting limit
  std::string deep = R"({"id":"p","name":"A","settingsConfig":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(text_error<Provider>(deep), "recursion limit exceeded at line 1 column 165");
}

TEST(ProviderRecord, ArrayForm) {
  // every position but the trailing inFailoverQueue must be given
  auto p = model::from_text<Provider>(R"(["p","A",{},null,null,null,null,null,null,null,null])");
  EXPECT_EQ(model::to_text(p), R"({"id":"p","name":"A","settingsConfig":{},"inFailoverQueue":false})");
  EXPECT_EQ(text_error<Provider>(R"(["p","A",{},null,null,null,null,null,null,null])"),
            "invalid length 10, expected struct Provider with 12 elements at line 1 column 47");
  EXPECT_EQ(tree_error<Provider>(R"(["p","A",{},null,null,null,null,null,null,null,null,true,1])"),
            "invalid length 13, expected fewer elements in array");
}

TEST(ProviderMetaRecord, RoundTrips) {
  record_check::round_trips<ProviderMeta>({
      "{}",
      R"({"custom_endpoints":{"https://a":{"url":"https://a","addedAt":-1,"lastUsed":5},"https://b":{"url":"https://b","addedAt":2}},)"
      R"("commonConfigEnabled":false,"claudeDesktopMode":"proxy","claudeDesktopModelRoutes":{"m":{"model":"x","labelOverride":"L","supports1m":true}},)"
      R"("usage_script":{"enabled":true,"language":"javascript","code":"c"},"endpointAutoSelect":true,"isPartner":false,)"
      R"("partnerPromotionKey":"k","billingMultiplier":"1.5","costMultiplier":"2","pricingModelSource":"s","limitDailyUsd":"10",)"
      R"("limitMonthlyUsd":"100","apiFormat":"openai_chat","codexCopilotApiFormat":"r","authBinding":{"source":"managed_account",)"
      R"("authProvider":"codex_oauth","accountId":"a1"},"apiKeyField":"ANTHROPIC_API_KEY","isFullUrl":true,"promptCacheKey":"pk",)"
      R"("promptCacheRouting":"enabled","codexFastMode":true,"codexChatReasoning":{},"claudeReasoningEffort":"off",)"
      R"("impersonateClaudeCode":false,"maxOutputTokens":0,"customUserAgent":"ua","localProxyRequestOverrides":{},)"
      R"("liveConfigManaged":true,"opencodeConfigFormat":"v2","providerType":"github_copilot","githubAccountId":"g",)"
      R"("stackModels":[{"model":"m1"},{"model":"m2","displayName":"M","oneM":true}]})",
  });
  record_check::normalizes<ProviderMeta>({
      {R"({"custom_endpoints":{},"claudeDesktopModelRoutes":{},"customEndpoints":{"x":1},"apiFormat":null,"stackModels":null})", "{}"},
      {R"({"claudeDesktopMode":{"direct":null}})", R"({"claudeDesktopMode":"direct"})"},
  });
  // 31 values read with stackModels absent
  auto m = model::from_text<ProviderMeta>(meta_array(31));
  EXPECT_FALSE(m.stack_models_.has_value());
}

TEST(ProviderMetaRecord, Errors) {
  check_errors<ProviderMeta>({
      {R"({"custom_endpoints":null})", "invalid type: null, expected a map at line 1 column 24"},
      {R"({"claudeDesktopModelRoutes":[]})", "invalid type: sequence, expected a map at line 1 column 28"},
      {R"({"claudeDesktopMode":"Proxy"})", "unknown variant `Proxy`, expected `direct` or `proxy` at line 1 column 28"},
      {R"({"opencodeConfigFormat":"v3"})", "unknown variant `v3`, expected `v1` or `v2` at line 1 column 28"},
      {R"({"costMultiplier":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 21"},
      {R"({"isFullUrl":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {R"({"maxOutputTokens":-3})", "invalid value: integer `-3`, expected u64 at line 1 column 21"},
      {R"({"usage_script":{"enabled":true}})", "missing field `language` at line 1 column 32"},
      {R"({"authBinding":{"source":"Managed_Account"}})",
       "unknown variant `Managed_Account`, expected `provider_config` or `managed_account` at line 1 column 42"},
      {R"({"stackModels":[{"model":1}]})", "invalid type: integer `1`, expected a string at line 1 column 26"},
      {R"({"custom_endpoints":{"u":{"url":"u"}}})", "missing field `addedAt` at line 1 column 36"},
      {meta_array(30), "invalid length 30, expected struct ProviderMeta with 32 elements at line 1 column 147"},
  });
  EXPECT_EQ(text_error<ProviderMeta>(R"({"apiFormat":"a","apiFormat":"b"})"), "duplicate field `apiFormat` at line 1 column 28");
  // the enumerations read from a parsed value
  EXPECT_EQ(tree_error<ProviderMeta>(R"({"claudeDesktopMode":3})"), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(text_error<ProviderMeta>(R"({"claudeDesktopMode":3})"), "expected value at line 1 column 22");
  EXPECT_EQ(tree_error<ProviderMeta>(R"({"claudeDesktopMode":{"proxy":null,"direct":null}})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(tree_error<ProviderMeta>(R"({"claudeDesktopMode":"auto"})"),
            "unknown variant `auto`, expected `direct` or `proxy`");
  EXPECT_EQ(tree_error<ProviderMeta>(meta_array(33)), "invalid length 33, expected fewer elements in array");
}

TEST(AuthBindingRecord, RoundTripsErrorsAndLookup) {
  record_check::round_trips<AuthBinding>({
      R"({"source":"provider_config"})",
      R"({"source":"managed_account","authProvider":"codex_oauth","accountId":"acc"})",
      R"({"source":"provider_config","authProvider":"x","accountId":"y"})",
  });
  record_check::normalizes<AuthBinding>({
      {"{}", R"({"source":"provider_config"})"},
      {R"({"authProvider":null,"accountId":null})", R"({"source":"provider_config"})"},
  });
  check_errors<AuthBinding>({
      {R"({"source":"PROVIDER_CONFIG"})", "unknown variant `PROVIDER_CONFIG`, expected `provider_config` or `managed_account` at line 1 column 27"},
      {R"({"accountId":7})", "invalid type: integer `7`, expected a string at line 1 column 14"},
      {R"(["managed_account","x"])", "invalid length 2, expected struct AuthBinding with 3 elements at line 1 column 23"},
      {R"(1)", "invalid type: integer `1`, expected struct AuthBinding at line 1 column 1"},
  });
  EXPECT_EQ(tree_error<AuthBinding>(R"({"source":null})"), "invalid type: null, expected string or map");
  EXPECT_EQ(text_error<AuthBinding>(R"({"source":null})"), "expected value at line 1 column 11");
  EXPECT_EQ(tree_error<AuthBinding>(R"(["managed_account","x","y",1])"), "invalid length 4, expected fewer elements in array");

  auto meta = [](const std::string& text) { return model::from_text<ProviderMeta>(text); };
  EXPECT_EQ(meta(R"({"authBinding":{"source":"managed_account","authProvider":"codex_oauth","accountId":"a"}})")
                .bound_account_id("codex_oauth"),
            "a");
  EXPECT_EQ(meta(R"({"authBinding":{"source":"provider_config","authProvider":"codex_oauth","accountId":"a"}})")
                .bound_account_id("codex_oauth"),
            std::nullopt);
  EXPECT_EQ(meta(R"({"authBinding":{"source":"managed_account","authProvider":"Codex_OAuth","accountId":"a"}})")
                .bound_account_id("codex_oauth"),
            std::nullopt);
  // a managed binding of the kind without an account answers none, even with githubAccountId set
  EXPECT_EQ(meta(R"({"authBinding":{"source":"managed_account","authProvider":"github_copilot"},"githubAccountId":"g"})")
                .bound_account_id("github_copilot"),
            std::nullopt);
  EXPECT_EQ(meta(R"({"githubAccountId":"g"})").bound_account_id("github_copilot"), "g");
  EXPECT_EQ(meta(R"({"githubAccountId":"g"})").bound_account_id("codex_oauth"), std::nullopt);
  EXPECT_EQ(meta(R"({"authBinding":null,"githubAccountId":"g"})").bound_account_id("github_copilot"), "g");
}

TEST(UsageScriptRecord, RoundTripsAndErrors) {
  record_check::round_trips<UsageScript>({
      R"({"enabled":false,"language":"javascript","code":""})",
      R"({"enabled":true,"language":"js","code":"x","timeout":0,"apiKey":"k","baseUrl":"b","accessToken":"t","userId":"u",)"
      R"("templateType":"custom","autoQueryInterval":1441,"codingPlanProvider":"ZHIPU_TEAM","accessKeyId":"ak",)"
      R"("secretAccessKey":"sk","teamOrganizationId":"o","teamProjectId":"p"})",
  });
  record_check::normalizes<UsageScript>({
      {R"({"code":"c","timeout":null,"api_key":"x","language":"l","enabled":true})",
       R"({"enabled":true,"language":"l","code":"c"})"},
      {R"([true,"l","c",null,null,null,null,null,null,null,null,null,null,null,null])",
       R"({"enabled":true,"language":"l","code":"c"})"},
  });
  EXPECT_EQ(text_error<UsageScript>(R"({"apiKey":"a","apiKey":"b"})"), "duplicate field `apiKey` at line 1 column 22");
  check_errors<UsageScript>({
      {R"({})", "missing field `enabled` at line 1 column 2"},
      {R"({"enabled":true,"code":"c"})", "missing field `language` at line 1 column 27"},
      {R"({"enabled":"true","language":"l","code":"c"})", "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"enabled":null,"language":"l","code":"c"})", "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"enabled":true,"language":"l","code":5})", "invalid type: integer `5`, expected a string at line 1 column 39"},
      {R"({"enabled":true,"language":"l","code":"c","timeout":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 54"},
      {R"({"enabled":true,"language":"l","code":"c","timeout":2.5})", "invalid type: floating point `2.5`, expected u64 at line 1 column 55"},
      {R"({"enabled":true,"language":"l","code":"c","autoQueryInterval":-2})",
       "invalid value: integer `-2`, expected u64 at line 1 column 64"},
      {R"("script")", "invalid type: string \"script\", expected struct UsageScript at line 1 column 8"},
      {R"([true,"l","c",null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 14, expected struct UsageScript with 15 elements at line 1 column 69"},
  });
}

TEST(ProviderSubRecords, RoundTripsAndErrors) {
  record_check::round_trips<CustomEndpoint>({R"({"url":"u","addedAt":-7})", R"({"url":"u","addedAt":1,"lastUsed":2})"});
  record_check::normalizes<CustomEndpoint>({{R"({"lastUsed":null,"addedAt":1,"url":"u"})", R"({"url":"u","addedAt":1})"}});
  check_errors<CustomEndpoint>({
      {R"({"url":"u"})", "missing field `addedAt` at line 1 column 11"},
      {R"({"url":"u","addedAt":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 24"},
      {R"(["u",1])", "invalid length 2, expected struct CustomEndpoint with 3 elements at line 1 column 7"},
  });

  record_check::round_trips<ClaudeDesktopModelRoute>({R"({"model":"m"})", R"({"model":"m","labelOverride":"","supports1m":false})"});
  check_errors<ClaudeDesktopModelRoute>({
      {R"({"labelOverride":"l","supports1m":true})", "missing field `model` at line 1 column 39"},
      {R"({"model":"m","supports1m":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 32"},
  });

  record_check::round_trips<CodexChatReasoningConfig>({
      "{}",
      R"({"supportsThinking":true,"supportsEffort":false,"thinkingParam":"Enable_Thinking","effortParam":"reasoning.effort",)"
      R"("effortValueMode":"low_high","outputFormat":"auto"})",
  });
  auto cfg = model::from_text<CodexChatReasoningConfig>("{}");
  EXPECT_FALSE(cfg.model_effort_levels_.has_value());
  cfg.model_effort_levels_ = std::vector<std::string>{"low"};
  EXPECT_EQ(model::to_text(cfg), "{}");
  check_errors<CodexChatReasoningConfig>({
      {array_of(5, "null"), "invalid length 5, expected struct CodexChatReasoningConfig with 6 elements at line 1 column 26"},
  });

  record_check::round_trips<LocalProxyRequestOverrides>({
      "{}",
      R"({"headers":{"a":"1","x-b":"2"},"body":{"temperature":0.5,"n":[1]}})",
      R"({"body":"not an object"})",
  });
  record_check::normalizes<LocalProxyRequestOverrides>({
      {R"({"body":null})", "{}"},
      {R"({"headers":{}})", "{}"},
      {R"({"headers":{"a":"1","a":"2"}})", R"({"headers":{"a":"2"}})"},
  });
  check_errors<LocalProxyRequestOverrides>({
      {R"({"headers":null})", "invalid type: null, expected a map at line 1 column 15"},
      {R"({"headers":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"([{}])", "invalid length 1, expected struct LocalProxyRequestOverrides with 2 elements at line 1 column 4"},
  });
}

TEST(StackModelAndPricing, RoundTripsAndErrors) {
  record_check::round_trips<ClaudeStackModel>({R"({"model":"m"})", R"({"model":"m","displayName":"D","oneM":true})",
                                       R"({"model":"m","oneM":true})"});
  record_check::normalizes<ClaudeStackModel>({
      {R"({"model":"m","displayName":null,"oneM":false})", R"({"model":"m"})"},
      {R"(["m"])", R"({"model":"m"})"},
      {R"(["m","D"])", R"({"model":"m","displayName":"D"})"},
  });
  check_errors<ClaudeStackModel>({
      {R"({"model":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"model":"m","oneM":null})", "invalid type: null, expected a boolean at line 1 column 24"},
      {R"([])", "invalid length 0, expected struct ClaudeStackModel with 3 elements at line 1 column 2"},
      {R"(true)", "invalid type: boolean `true`, expected struct ClaudeStackModel at line 1 column 4"},
  });
  EXPECT_EQ(text_error<ClaudeStackModel>(R"(["m",null,false,1])"), "trailing characters at line 1 column 17");
  EXPECT_EQ(tree_error<ClaudeStackModel>(R"(["m",null,false,1])"), "invalid length 4, expected fewer elements in array");

  const std::string full =
      R"({"modelId":"m","displayName":"M","inputCostPerMillion":"3","outputCostPerMillion":"15",)"
      R"("cacheReadCostPerMillion":"0.3","cacheCreationCostPerMillion":"3.75"})";
  record_check::round_trips<ModelPricingInfo>({full});
  record_check::normalizes<ModelPricingInfo>({{R"(["m","M","1","2","3","4"])",
                                       R"({"modelId":"m","displayName":"M","inputCostPerMillion":"1","outputCostPerMillion":"2",)"
                                       R"("cacheReadCostPerMillion":"3","cacheCreationCostPerMillion":"4"})"}});
  EXPECT_EQ(text_error<ModelPricingInfo>(R"({"modelId":"m","modelId":"n"})"), "duplicate field `modelId` at line 1 column 24");
  check_errors<ModelPricingInfo>({
      {R"({"modelId":"m","displayName":"M","inputCostPerMillion":3})",
       "invalid type: integer `3`, expected a string at line 1 column 56"},
      {R"({"modelId":"m","displayName":"M","inputCostPerMillion":"1","outputCostPerMillion":"2","cacheReadCostPerMillion":"3"})",
       "missing field `cacheCreationCostPerMillion` at line 1 column 116"},
      {R"(["a","b","c","d","e"])", "invalid length 5, expected struct ModelPricingInfo with 6 elements at line 1 column 21"},
  });
  EXPECT_EQ(tree_error<ModelPricingInfo>(R"(["a","b","c","d","e","f","g"])"), "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(text_error<ModelPricingInfo>(R"(["a","b","c","d","e","f","g"])"), "trailing characters at line 1 column 26");
}

TEST(ProviderValidation, BillingMultiplier) {
  auto check = [](const char* value) {
    ProviderMeta meta;
    meta.billing_multiplier_ = value;
    try {
      check_billing_multiplier(meta);
      return std::string("ok");
    } catch (const vellmar::AppError& e) {
      EXPECT_EQ(e.kind(), vellmar::AppError::Kind::InvalidInput);
      return e.text();
    }
  };
  for (const char* ok : {"0", "1", " 1.5 ", "0.001", "1000", "1000.000", "0001000", "999.999999", ".5", "7."}) {
    EXPECT_EQ(check(ok), "ok") << ok;
  }
  for (const char* bad : {"", "  ", ".", "1000.0001", "1001", "10000", "-1", "+1", "1e2", "1.2.3", "abc", "1,5"}) {
    EXPECT_EQ(check(bad), "Billing multiplier must be a decimal from 0 to 1000.") << bad;
  }
  check_billing_multiplier(ProviderMeta{});  // absent is fine
}

TEST(ProviderValidation, UsageScriptIntervalAndTimeout) {
  UsageScript s;
  s.auto_query_interval_ = 1440;
  check_auto_query_interval(s);
  s.auto_query_interval_ = 1441;
  try {
    check_auto_query_interval(s);
    ADD_FAILURE();
  } catch (const vellmar::AppError& e) {
    EXPECT_EQ(e.key(), "usage_script.interval_too_large");
    EXPECT_EQ(e.zh(), "自动查询间隔不能超过 1440 分钟（24小时），当前值: 1441");
    EXPECT_EQ(e.en(), "Auto query interval cannot exceed 1440 minutes (24 hours), current: 1441");
  }
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> timeouts[] = {
      {std::nullopt, 10}, {0, 2}, {2, 2}, {3, 3}, {30, 30}, {100, 30}};
  for (const auto& [given, used] : timeouts) {
    s.timeout_ = given;
    EXPECT_EQ(s.request_timeout_secs(), used);
  }
}

// The questions every part of the program asks of a provider, and the deep JSON merge.
namespace {

std::string kind_text(std::optional<ManagedAuthKind> k) { return k ? std::string(managed_auth_kind_id(*k)) : "-"; }

TEST(ProviderAnswers, OfficialKindsBindingsAndCards) {
  struct Case {
    std::string provider;  // members after id, name
    bool official;
    std::string kind, effective_kind;
    std::string copilot_account, xai_account;  // "-" for none
    bool copilot_card;
  };
  const std::string copilot_url = R"("env":{"ANTHROPIC_BASE_URL":"https://api.githubcopilot.com/v1"})";
  const Case cases[] = {
      {R"("settingsConfig":{},"category":"official")", true, "-", "-", "-", "-", true},
      {R"("settingsConfig":{},"category":"Official")", false, "-", "-", "-", "-", true},
      {R"("settingsConfig":{},"meta":{"providerType":"codex_oauth"})", false, "codex_oauth", "codex_oauth", "-", "-", true},
      {R"("settingsConfig":{},"meta":{"providerType":"codex_oauth "})", false, "-", "-", "-", "-", true},
      {R"("settingsConfig":{},"meta":{"providerType":"CODEX_OAUTH"})", false, "-", "-", "-", "-", true},
      {R"("settingsConfig":{)" + copilot_url + R"(},"meta":{"providerType":"codex_oauth"})", false, "codex_oauth",
       "github_copilot", "-", "-", true},
      {R"("settingsConfig":{"env":{"ANTHROPIC_BASE_URL":5}},"meta":{"providerType":"xai_oauth"})", false, "xai_oauth",
       "xai_oauth", "-", "-", true},
      // a provider_config binding is ignored; the legacy GitHub account then answers
      {R"("settingsConfig":{},"meta":{"githubAccountId":"g1","authBinding":{"source":"provider_config","authProvider":"github_copilot","accountId":"b"}})",
       false, "-", "-", "g1", "-", true},
      // a managed binding wins, even without an account id
      {R"("settingsConfig":{},"meta":{"githubAccountId":"g1","authBinding":{"source":"managed_account","authProvider":"github_copilot"}})",
       false, "-", "-", "-", "-", true},
      {R"("settingsConfig":{},"category":"official","meta":{"authBinding":{"source":"managed_account","authProvider":"xai_oauth","accountId":" x1 "}})",
       true, "-", "-", "-", "x1", true},
      {R"("settingsConfig":{},"category":"official","meta":{"authBinding":{"source":"managed_account","authProvider":"xai_oauth","accountId":"  "}})",
       true, "-", "-", "-", "-", true},
      {R"("settingsConfig":{},"meta":{"authBinding":{"source":"managed_account","authProvider":"xai_oauth","accountId":"x1"}})",
       false, "-", "-", "-", "-", true},
      // Copilot cards: only a non-official provider with an object "provider" has a definition of its own
      {R"("settingsConfig":{"provider":{"baseUrl":"https://x"}})", false, "-", "-", "-", "-", false},
      {R"("settingsConfig":{"provider":{"baseUrl":"https://x"}},"category":"official")", true, "-", "-", "-", "-", true},
      {R"("settingsConfig":{"provider":"x"})", false, "-", "-", "-", "-", true},
      {R"("settingsConfig":[{"provider":{}}])", false, "-", "-", "-", "-", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    const Provider p = from_text<Provider>(R"({"id":"p","name":"N",)" + c.provider + "}");
    EXPECT_EQ(p.is_official(), c.official);
    EXPECT_EQ(kind_text(p.auth_provider_kind()), c.kind);
    EXPECT_EQ(kind_text(p.effective_auth_provider_kind()), c.effective_kind);
    const std::optional<std::string> copilot = p.meta_ ? p.meta_->bound_account_id("github_copilot") : std::nullopt;
    EXPECT_EQ(copilot.value_or("-"), c.copilot_account);
    EXPECT_EQ(p.bound_xai_account_id().value_or("-"), c.xai_account);
    EXPECT_EQ(p.is_copilot_official_card(), c.copilot_card);
  }
}

TEST(ProviderAnswers, MetaIsCreatedOnDemand) {
  Provider p = from_text<Provider>(R"({"id":"p","name":"N","settingsConfig":{}})");
  provider_meta_mut(p);
  ASSERT_TRUE(p.meta_.has_value());
  EXPECT_EQ(*p.meta_, ProviderMeta{});
  provider_meta_mut(p).live_config_managed_ = true;
  provider_meta_mut(p).common_config_enabled_ = false;
  EXPECT_EQ(to_text(*p.meta_), R"({"commonConfigEnabled":false,"liveConfigManaged":true})");
}

TEST(ProviderAnswers, DeepMerge) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {R"({"a":{"x":1},"b":2})", R"({"a":{"y":3},"c":null})", R"({"a":{"x":1,"y":3},"b":2,"c":null})"},
      {R"({"a":[1]})", R"({"a":[2]})", R"({"a":[2]})"},
      {"5", R"({"k":1})", R"({"k":1})"},
      {R"({"k":1})", "null", "null"},
      {R"({"a":{"x":1}})", R"({"a":"s"})", R"({"a":"s"})"},
      // source order decides where new members go; existing ones keep their place
      {R"({"b":1,"a":{"q":1}})", R"({"z":1,"a":{"p":{"deep":true}},"b":{"n":2}})",
       R"({"b":{"n":2},"a":{"q":1,"p":{"deep":true}},"z":1})"},
  };
  for (const auto& [target, source, merged] : cases) {
    json::value t = J(target);
    merge_json_values(t, J(source));
    EXPECT_EQ(json::to_compact(t), merged) << target << " <- " << source;
  }
}

}  // namespace
