#include "tools/copilot/copilot_providers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/copilot/copilot_config.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class CopilotProviders : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv copilot_home{"COPILOT_HOME", nullptr};
  ScopedEnv providers_env{"COPILOT_PROVIDERS_CONFIG", nullptr};
  sfs::path providers_path = get_copilot_config_dir() / "providers.json";
  sfs::path settings_path = get_copilot_config_dir() / "settings.json";
};

TEST_F(CopilotProviders, CatalogueGroupsModelsByProviderInFileOrder) {
  write_file(providers_path, R"({
    "providers": [
      {"name": "relay", "baseUrl": "https://relay.example/v1", "type": "openai"},
      {"baseUrl": "https://nameless.example"},
      "not an object",
      {"name": "local", "baseUrl": "http://127.0.0.1:8080"},
      {"name": "relay", "baseUrl": "https://relay2.example/v1"}
    ],
    "models": [
      {"id": "big", "provider": "relay", "maxContextWindowTokens": 128000, "maxOutputTokens": 16000, "maxPromptTokens": 112000},
      {"id": "own", "provider": "relay", "maxContextWindowTokens": 128000, "maxOutputTokens": 16000, "maxPromptTokens": 100000},
      {"id": "orphan", "provider": "gone"},
      {"id": "l1", "provider": "local"},
      7
    ]
  })");
  json::object catalogue = read_copilot_provider_catalogue();
  // The repeated name replaced the first entry in its place; the nameless element is not a provider.
  EXPECT_EQ(json::to_compact(catalogue),
            R"({"relay":{"provider":{"baseUrl":"https://relay2.example/v1"},)"
            R"("models":[{"id":"big","maxContextWindowTokens":128000,"maxOutputTokens":16000},)"
            R"({"id":"own","maxContextWindowTokens":128000,"maxOutputTokens":16000,"maxPromptTokens":100000}]},)"
            R"("local":{"provider":{"baseUrl":"http://127.0.0.1:8080"},"models":[{"id":"l1"}]}})");
  EXPECT_TRUE(copilot_has_provider("local"));
  EXPECT_FALSE(copilot_has_provider("gone"));
  EXPECT_FALSE(copilot_has_provider(""));
}

TEST_F(CopilotProviders, ProvidersPathAndReadErrors) {
  {
    ScopedEnv empty{"COPILOT_PROVIDERS_CONFIG", ""};
    EXPECT_EQ(get_copilot_providers_path(), providers_path);
  }
  {
    ScopedEnv custom{"COPILOT_PROVIDERS_CONFIG", (home / "elsewhere.json").c_str()};
    EXPECT_EQ(get_copilot_providers_path(), home / "elsewhere.json");
  }
  EXPECT_TRUE(read_copilot_provider_catalogue().empty());  // no file
  write_file(providers_path, "  \n");
  EXPECT_TRUE(read_copilot_provider_catalogue().empty());  // blank file

  struct Case {
    std::string text;
    std::string key;
    std::string en_start;
  };
  const std::string shown = providers_path.string();
  const Case cases[] = {
      {"{\"providers\": [\xff]}", "copilot.providers.invalid_json", shown + " is not valid UTF-8: "},
      {"{\"providers\": [}", "copilot.providers.invalid_json", shown + " is not valid JSON: "},
      {"[]", "copilot.providers.invalid_shape", shown + " must be an object whose providers and models are arrays"},
      {R"({"providers": {}})", "copilot.providers.invalid_shape", shown + " must be an object"},
      {R"({"models": null})", "copilot.providers.invalid_shape", shown + " must be an object"},
  };
  for (const Case& c : cases) {
    write_file(providers_path, c.text);
    AppError e = error_of([] { read_copilot_provider_catalogue(); });
    EXPECT_EQ(e.key(), c.key) << c.text;
    EXPECT_EQ(e.en().rfind(c.en_start, 0), 0u) << e.en();
  }
  write_file(providers_path, "{");
  EXPECT_EQ(error_of([] { read_copilot_provider_catalogue(); }).zh().rfind(shown + " 不是有效的 JSON：", 0), 0u);
}

TEST_F(CopilotProviders, DefaultModelGuards) {
  json::object doc = json::parse(R"({"providers":[{"name":"relay"},{"name":"other"}]})").as_object();
  const char* keeps = R"({"provider":{},"models":[{"id":"gpt-x"},{"id":"b"}]})";
  const char* drops = R"({"provider":{},"models":[{"id":"b"},{"id":"GPT-X"}]})";
  struct Case {
    std::optional<std::string> default_model;
    std::string provider;
    std::optional<std::string> settings;  // none: a removal
    std::string key;                      // empty: passes
  };
  const Case cases[] = {
      {"relay/gpt-x", "relay", keeps, ""},
      {"relay/gpt-x", "relay", drops, "copilot.provider.default_model_cannot_drop"},
      {"relay/gpt-x", "relay", R"({"provider":{}})", "copilot.provider.default_model_cannot_drop"},
      {"relay/gpt-x", "relay", std::nullopt, "copilot.provider.default_cannot_remove"},
      {"  relay/gpt-x  ", "relay", std::nullopt, "copilot.provider.default_cannot_remove"},
      {"relay/org/gpt-x", "relay", R"({"models":[{"id":"org/gpt-x"}]})", ""},  // the id is all after the first "/"
      {"relay/gpt-x", "other", std::nullopt, ""},                         // another provider
      {"gpt-x", "relay", std::nullopt, ""},                               // no "/"
      {"/gpt-x", "relay", std::nullopt, ""},                              // empty prefix
      {"unknown/gpt-x", "unknown", std::nullopt, ""},                     // not declared
      {std::nullopt, "relay", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::optional<json::value> settings;
    if (c.settings) settings = J(*c.settings);
    auto run = [&] { copilot_validate_models(c.default_model, doc, c.provider, settings); };
    if (c.key.empty()) {
      EXPECT_NO_THROW(run()) << c.default_model.value_or("<none>") << " " << c.provider;
    } else {
      EXPECT_EQ(error_of(run).key(), c.key) << c.default_model.value_or("<none>");
    }
  }
  AppError drop = error_of([&] { copilot_validate_models("relay/gpt-x", doc, "relay", J(drops)); });
  EXPECT_EQ(drop.en(),
            "\"relay/gpt-x\" is GitHub Copilot CLI's current default model and cannot be dropped from this card. "
            "Select another model with /model in Copilot first");
  EXPECT_EQ(drop.zh(), "「relay/gpt-x」是 GitHub Copilot CLI 当前的默认模型，不能从这张卡里去掉；先在 Copilot 里用 /model 换一个再改");
  AppError remove = error_of([&] { copilot_validate_models("relay/gpt-x", doc, "relay", std::nullopt); });
  EXPECT_EQ(remove.en(),
            "\"relay\" is GitHub Copilot CLI's current default model. Select another model with /model in Copilot "
            "before removing it");
  EXPECT_EQ(remove.zh(), "「relay」是 GitHub Copilot CLI 当前的默认模型，先在 Copilot 里用 /model 换一个再移除");
}

TEST_F(CopilotProviders, DefaultProviderFromTheTwoFiles) {
  EXPECT_EQ(copilot_default_provider_name(), std::nullopt);  // no settings.json
  write_file(providers_path, R"({"providers":[{"name":"relay"}]})");
  write_file(settings_path, R"({"model": " relay/gpt-x "})");
  EXPECT_EQ(copilot_default_model(), "relay/gpt-x");
  EXPECT_EQ(copilot_default_provider_name(), "relay");
  write_file(settings_path, R"({"model": "other/gpt-x"})");
  EXPECT_EQ(copilot_default_provider_name(), std::nullopt);
  write_file(settings_path, R"({"model": "  "})");
  EXPECT_EQ(copilot_default_model(), std::nullopt);
  write_file(settings_path, "{ nope");
  EXPECT_THROW(copilot_default_provider_name(), AppError);
}

}  // namespace
