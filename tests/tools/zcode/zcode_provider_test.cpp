#include "tools/zcode/zcode_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "support/helpers.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class ZcodeProvider : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path path = get_zcode_provider_config_path();

  std::string compact() { return json::to_compact(json::parse(read_file(path))); }
  void put(std::string_view id, std::string_view settings) { zcode_write_provider_json(id, J(settings)); }
  std::string rule_of(std::string_view settings) {
    return json::to_compact(zcode_build_provider_rule("p", ZCodeProviderConfig::from_json(J(settings))));
  }
};

TEST_F(ZcodeProvider, FirstWriteCreatesTheDocument) {
  put("p", R"({"name":" Mine ","kind":"openai-compatible","options":{"baseURL":" https://relay.example/v1/ ","apiKey":" k "},)"
           R"("models":{"a":{"limit":{"context":1000}},"":{}}})");
  EXPECT_EQ(path, home / ".zcode/v2/provider_config.json");
  EXPECT_EQ(compact(),
            R"({"schemaVersion":1,"config":{"modelConfigRules":{"providerModelRules":[{"providerId":"p","modelId":"a",)"
            R"("config":{"properties":{"contextWindow":1000}}}],"manualProviderModelRules":[]},"providerConfigRules":)"
            R"({"providerRules":[{"providerId":"p","config":{"group":"standard-personal","access":{"type":"api-key",)"
            R"("apiKey":"k"},"personalModelIds":["a"],"modelOrder":["a"],"api":{"type":"openai-chat-completions",)"
            R"("baseUrl":"https://relay.example/v1/"}},"providerName":"Mine"}]}}})");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(ZcodeProvider, PresetsMatchOnUrlAndApiKind) {
  EXPECT_EQ(rule_of(R"({"kind":"openai","options":{"baseURL":" https://api.openai.com/v1/ ","apiKey":"  "},"name":" "})"),
            R"({"providerId":"p","config":{"group":"standard-personal","access":{"type":"api-key"},)"
            R"("personalModelIds":[],"modelOrder":[]},"templateId":"openai"})");
  EXPECT_EQ(rule_of(R"({"kind":"anthropic","options":{"baseURL":" https://api.openai.com/v1/ "},"enabled":false})"),
            R"({"providerId":"p","config":{"group":"standard-personal","access":{"type":"api-key"},)"
            R"("personalModelIds":[],"modelOrder":[],"api":{"type":"anthropic-messages",)"
            R"("baseUrl":"https://api.openai.com/v1/"}},"enabled":false})");
  EXPECT_NE(rule_of(R"({"kind":"anthropic","options":{"baseURL":"https://api.z.ai/api/anthropic"}})")
                .find(R"("access":{"type":"zhipu-coding-plan-api-key"})"),
            std::string::npos);
}

TEST_F(ZcodeProvider, UnexpectedShapesAreNeverRewritten) {
  const char* docs[] = {R"({"schemaVersion":2})", R"({"schemaVersion":"1"})", R"({"schemaVersion":1.5})", "[]",
                        R"({"config":[]})", R"({"config":{"providerConfigRules":{"providerRules":{}}}})",
                        R"({"config":{"modelConfigRules":{"providerModelRules":{}}}})"};
  for (const char* doc : docs) {
    write_file(path, doc);
    AppError e = error_of([&] { put("p", R"({"models":{"a":{}}})"); });
    EXPECT_EQ(e.kind(), AppError::Kind::Config) << doc;
    EXPECT_TRUE(e.text().starts_with("ZCode provider_config.json has an unexpected shape (")) << e.text();
    EXPECT_EQ(read_file(path), doc);
  }
  write_file(path, "{nope");
  EXPECT_TRUE(error_of([&] { put("p", "{}"); }).text().starts_with("Failed to parse ZCode provider config: "));
}

TEST_F(ZcodeProvider, ModelLimitsFollowTheSettings) {
  write_file(path, R"({"schemaVersion":1,"config":{"providerConfigRules":{"providerRules":[
    {"providerId":"p","config":{"modelOrder":["gone","a"]}},{"providerId":"p","keep":true}]},
    "modelConfigRules":{"providerModelRules":[
      {"providerId":"p","modelId":"a","config":{"optionSpecs":{"maxOutputTokens":{"max":9}},"properties":{"contextWindow":1}}},
      {"providerId":"p","modelId":"gone","config":{"properties":{"contextWindow":5}}},
      {"providerId":"p","modelId":"z","config":{"properties":{"contextWindow":7}}}],
    "manualProviderModelRules":[{"providerId":"p","modelId":"m","config":{"properties":{"contextWindow":3}},"note":1}]}}})");
  put("p", R"({"models":{"a":{"limit":{"context":200000}},"m":{"limit":{"output":50}},"z":{"limit":{"context":0}}}})");
  json::value doc = json::parse(read_file(path));
  auto rules = [&](const char* list) {
    return json::to_compact(doc.at("config").at("modelConfigRules").at(list));
  };
  // a: context set, max output removed with its emptied objects; gone: dropped; z: context 0 clears it.
  EXPECT_EQ(rules("providerModelRules"),
            R"([{"providerId":"p","modelId":"a","config":{"properties":{"contextWindow":200000}}}])");
  // The manual rule gets the value it has and loses nothing.
  EXPECT_EQ(rules("manualProviderModelRules"),
            R"([{"providerId":"p","modelId":"m","config":{"properties":{"contextWindow":3},"optionSpecs":)"
            R"({"maxOutputTokens":{"max":50}}},"note":1}])");
  // Only the first rule of the id is replaced.
  EXPECT_EQ(json::to_compact(doc.at("config").at("providerConfigRules").at("providerRules").at(1)),
            R"({"providerId":"p","keep":true})");

  // Settings that do not read as the record write a minimal rule and leave the model rules alone.
  std::string model_rules = json::to_compact(doc.at("config").at("modelConfigRules"));
  put("p", R"("just text")");
  doc = json::parse(read_file(path));
  EXPECT_EQ(json::to_compact(doc.at("config").at("modelConfigRules")), model_rules);
  EXPECT_EQ(json::to_compact(doc.at("config").at("providerConfigRules").at("providerRules").at(0)),
            R"({"providerId":"p","config":{"group":"standard-personal","access":{"type":"api-key"},)"
            R"("personalModelIds":[],"modelOrder":[],"api":{"type":"anthropic-messages"}}})");
}

TEST_F(ZcodeProvider, RemoveLive) {
  zcode_remove_live("p");
  EXPECT_TRUE(sfs::is_directory(path.parent_path()));
  EXPECT_FALSE(sfs::exists(path));

  const std::string untouched = R"({"config":{"providerOrder":["q"]}, "x":1})";
  write_file(path, untouched);
  zcode_remove_live("p");
  EXPECT_EQ(read_file(path), untouched);

  write_file(path, R"({"config":{"defaultModelSelection":{"providerId":"p"},"other":1}})");
  zcode_remove_live("p");
  EXPECT_EQ(compact(), R"({"config":{"other":1}})");

  write_file(path, R"({"config":{"providerOrder":["p","q","p",3],"providerConfigRules":{"providerRules":[
    {"providerId":"p"},{"providerId":"P"},"s"]},"modelConfigRules":{"providerModelRules":[{"providerId":"p"}],
    "manualProviderModelRules":[{"providerId":"q"},{"providerId":"p"}]}}})");
  zcode_remove_live("p");
  EXPECT_EQ(compact(), R"({"config":{"providerOrder":["q",3],"providerConfigRules":{"providerRules":[)"
                       R"({"providerId":"P"},"s"]},"modelConfigRules":{"providerModelRules":[],)"
                       R"("manualProviderModelRules":[{"providerId":"q"}]}}})");

  sfs::remove(path);
  sfs::create_symlink(path, path);
  EXPECT_EQ(error_of([] { zcode_remove_live("p"); }).kind(), AppError::Kind::Io);
}

TEST_F(ZcodeProvider, NativeRulesAndStoredLimits) {
  const std::pair<const char*, bool> rules[] = {
      {R"({"providerId":"new-provider"})", true},          {R"({"providerId":"new-provider-12"})", true},
      {R"({"providerId":"builtin:x"})", true},             {R"({"providerId":"account:y"})", true},
      {R"({"providerId":"zai-api"})", true},               {R"({"providerId":"new-provider-"})", false},
      {R"({"providerId":"new-provider-1a"})", false},      {R"({"providerId":"my-glm","templateId":"zai-api"})", false},
      {R"({"providerId":"zai-api-3","templateId":"zai-api"})", true},
      {R"({"providerId":"mine","templateId":"unknown"})", true},
      {R"({"providerId":"mine"})", false},                 {R"({"providerId":1})", true},
  };
  for (const auto& [rule, native] : rules) EXPECT_EQ(zcode_is_native_provider_rule(J(rule)), native) << rule;

  json::value doc = J(R"({"config":{"modelConfigRules":{
    "manualProviderModelRules":[{"providerId":"p","modelId":"m","config":{"optionSpecs":{"maxOutputTokens":{"max":0}},
      "properties":{"contextWindow":"big"}}}],
    "providerModelRules":[{"providerId":"p","modelId":"m","config":{"properties":{"contextWindow":64},
      "optionSpecs":{"maxOutputTokens":{"max":8}}}}]}}})");
  auto [context, output] = zcode_model_limits(doc, "p", "m");
  EXPECT_EQ(context, 64u);
  EXPECT_EQ(output, 0u);
  EXPECT_FALSE(zcode_model_limits(doc, "p", "n").first);
}

TEST_F(ZcodeProvider, ReadingProvidersBack) {
  write_file(path, R"({"config":{"providerConfigRules":{"providerRules":[
    {"providerId":"ds","templateId":"deepseek","config":{"access":{"apiKey":"k"},"modelOrder":["a","b"],"personalModelIds":["b","c",""]}},
    {"providerId":"oa","templateId":"openai","providerName":"O","enabled":false,"config":{"api":{"baseUrl":"https://mine.example"}}},
    {"providerId":"plain","config":"odd"},
    {"providerId":"skipped"},
    {"providerId":"builtin:x","config":{}}]},
    "modelConfigRules":{"providerModelRules":[{"providerId":"ds","modelId":"b","config":{"properties":{"contextWindow":9}}}]}}})");
  EXPECT_EQ(json::to_compact(zcode_read_live_providers()),
            R"({"ds":{"kind":"anthropic","options":{"baseURL":"https://api.deepseek.com/anthropic","apiKey":"k"},)"
            R"("models":{"a":{"limit":{}},"b":{"limit":{"context":9}},"c":{"limit":{}}}},)"
            R"("oa":{"name":"O","kind":"openai","options":{"baseURL":"https://mine.example"},"enabled":false,"models":{}},)"
            R"("plain":{"kind":"anthropic","options":{},"models":{}},)"
            R"("builtin:x":{"kind":"anthropic","options":{},"models":{}}})");
  EXPECT_EQ(zcode_managed_provider_ids(), (std::set<std::string>{"builtin:x"}));
}

TEST(ZcodeJsonPath, SetAndRemove) {
  json::value v = J(R"({"a":5})");
  json_set_path(v, {"a", "b"}, 1);
  EXPECT_EQ(json::to_compact(v), R"({"a":{"b":1}})");
  json::value rule = J(R"({"config":{"x":1,"optionSpecs":{"maxOutputTokens":{"max":3}}}})");
  EXPECT_FALSE(json_remove_path(rule.get_object(), {"config", "optionSpecs", "maxOutputTokens", "max"}));
  EXPECT_EQ(json::to_compact(rule), R"({"config":{"x":1}})");
  json::value three = J(R"({"a":1,"b":2,"c":3})");
  json_remove_path(three.get_object(), {"a"});
  EXPECT_EQ(json::to_compact(three), R"({"c":3,"b":2})");
}

}  // namespace
