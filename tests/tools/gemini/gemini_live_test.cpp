// The Gemini CLI projection: owned .env keys, the live target of a provider, the settings.json patch and
// the texts written for both files.
#include "tools/gemini/gemini_live.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "support/helpers.h"
#include "support/temp_home.h"
#include "tools/gemini/gemini_dirs.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;

const std::filesystem::path gemini_env_file = "/nowhere/.env";
const std::filesystem::path gemini_settings_file = "/nowhere/settings.json";

std::optional<std::string> env_after(std::string_view settings, std::optional<std::string> current, bool official = false) {
  return render_gemini_env(gemini_auth_type_of(J(settings), official), gemini_env_file, current);
}

std::string settings_after(std::string_view settings, std::optional<std::string> current, bool official = false) {
  return render_gemini_settings(gemini_auth_type_of(J(settings), official), gemini_settings_file, current);
}

TEST(GeminiLive, OwnedEnvKeys) {
  for (std::string_view key : {"GOOGLE_GEMINI_BASE_URL", "GOOGLE_", "GOOGLE_CLOUD_PROJECT", "GEMINI_MODEL", "GEMINI_API_KEY",
                               "CODE_ASSIST_ENDPOINT", "CODE_ASSIST_API_VERSION", "GEMINI_DEFAULT_AUTH_TYPE",
                               "GEMINI_CLI_CUSTOM_HEADERS", "GEMINI_CLI_USE_COMPUTE_ADC", "GEMINI_API_KEY_AUTH_MECHANISM"}) {
    EXPECT_TRUE(is_gemini_env_key(key)) << key;
  }
  for (std::string_view key : {"google_api_key", "GOOGLE", "GEMINI_API_KEY2", "GEMINI_CLI_HOME", "gemini_model", "BAR", ""}) {
    EXPECT_FALSE(is_gemini_env_key(key)) << key;
  }
}

TEST(GeminiLive, TargetOfSettings) {
  // non-string values and keys the program does not own are not part of the target; order is kept
  GeminiLiveTarget t = gemini_auth_type_of(
      J(R"({"env":{"GOOGLE_GEMINI_BASE_URL":"u","FOO":"1","GEMINI_API_KEY":5,"GEMINI_MODEL":"m"},
            "config":{"model":{"name":42}}})"),
      false);
  EXPECT_EQ(t.env_, (std::vector<std::pair<std::string, std::string>>{{"GOOGLE_GEMINI_BASE_URL", "u"}, {"GEMINI_MODEL", "m"}}));
  ASSERT_TRUE(t.model_name_);
  EXPECT_EQ(json::to_compact(*t.model_name_), "42");
  EXPECT_EQ(t.selected_type_, "gemini-api-key");
  EXPECT_EQ(json::to_compact(gemini_contract_summary(t)),
            R"({"env":{"GOOGLE_GEMINI_BASE_URL":"u","GEMINI_MODEL":"m"},"selectedType":"gemini-api-key","modelName":42})");

  // an official provider signs in with OAuth whatever its env holds; a null model name counts as none
  GeminiLiveTarget o = gemini_auth_type_of(J(R"({"env":{"GEMINI_API_KEY":"k"},"config":{"model":{"name":null}}})"), true);
  EXPECT_EQ(o.selected_type_, "oauth-personal");
  EXPECT_FALSE(o.model_name_);
  EXPECT_EQ(json::to_compact(gemini_contract_summary(o)),
            R"({"env":{"GEMINI_API_KEY":"k"},"selectedType":"oauth-personal","modelName":null})");
  EXPECT_TRUE(gemini_auth_type_of(J("[1]"), false).env_.empty());
}

TEST(GeminiLive, ProviderValidation) {
  auto outcome = [](std::string_view settings, std::optional<std::string> category = std::nullopt,
                    std::optional<std::string> meta_type = std::nullopt) -> std::string {
    model::Provider p;
    p.settings_config_ = J(settings);
    p.category_ = category;
    if (meta_type) p.meta_.emplace().provider_type_ = meta_type;
    try {
      return gemini_provider_live_target(p).selected_type_.value_or("none");
    } catch (const AppError& e) {
      return e.key();
    }
  };
  const std::pair<std::string, std::string> cases[] = {
      {R"({"env":{"GEMINI_API_KEY":"k"}})", "gemini-api-key"},
      {R"({"env":{"GOOGLE_API_KEY":""}})", "gemini-api-key"},
      {R"({"env":{"GOOGLE_GENAI_USE_VERTEXAI":"true","GOOGLE_CLOUD_PROJECT":"p"}})", "gemini-api-key"},
      {R"({"env":{"GEMINI_API_KEY":1}})", "gemini-api-key"},  // no string value at all: nothing to check
      {R"({"config":null})", "gemini-api-key"},
      {R"({"env":{"GOOGLE_GEMINI_BASE_URL":"u"}})", "gemini.validation.missing_api_key"},
      {R"({"env":"x"})", "gemini.validation.invalid_env"},
      {R"({"env":null})", "gemini.validation.invalid_env"},
      {R"({"config":"x"})", "gemini.validation.invalid_config"},
  };
  for (const auto& [settings, want] : cases) EXPECT_EQ(outcome(settings), want) << settings;
  // official cards skip the key check but not the shape check
  EXPECT_EQ(outcome(R"({"env":{"GOOGLE_GEMINI_BASE_URL":"u"}})", "official"), "oauth-personal");
  EXPECT_EQ(outcome(R"({"env":{"GOOGLE_GEMINI_BASE_URL":"u"}})", "custom", "Google-Official"), "oauth-personal");
  EXPECT_EQ(outcome(R"({"env":{"GOOGLE_GEMINI_BASE_URL":"u"}})", "custom", "packycode"), "gemini.validation.missing_api_key");
  EXPECT_EQ(outcome(R"({"config":[]})", "official"), "gemini.validation.invalid_config");

  EXPECT_EQ(error_display([] { validate_gemini_provider_config(J(R"({"env":{"X":"1"}})")); }),
            "Gemini 配置缺少必需字段: GEMINI_API_KEY (Gemini config missing required field: GEMINI_API_KEY)");
}

TEST(GeminiLive, EnvFileKeepsTheUsersLines) {
  const char* provider =
      R"({"env":{"GEMINI_API_KEY":"k","GOOGLE_GEMINI_BASE_URL":"https://g.example","GEMINI_MODEL":"m","FOO":"1","PORT":8080}})";
  EXPECT_EQ(env_after(provider, "BAR=2\n"), "BAR=2\nGEMINI_API_KEY=k\nGOOGLE_GEMINI_BASE_URL=https://g.example\nGEMINI_MODEL=m\n");

  // comments, blank lines and CRLF stay; owned keys are updated in place; stale owned keys go
  const std::string crlf =
      "# mine\r\nBAR=2\r\nexport GEMINI_API_KEY=old\r\n\r\nGOOGLE_CLOUD_PROJECT=p\r\n  # indented note\r\nZED=\"q\"\r\n";
  EXPECT_EQ(env_after(R"({"env":{"GEMINI_API_KEY":"new","GEMINI_MODEL":"m"}})", crlf),
            "# mine\r\nBAR=2\r\nexport GEMINI_API_KEY=new\r\n\r\n  # indented note\r\nZED=\"q\"\r\nGEMINI_MODEL=m\r\n");
  // no final line end stays so
  EXPECT_EQ(env_after(R"({"env":{"GEMINI_API_KEY":"k"}})", "BAR=2"), "BAR=2\nGEMINI_API_KEY=k");
  // an official provider without env clears the owned keys only
  EXPECT_EQ(env_after("{}", "GEMINI_API_KEY=k\nBAR=2\n", true), "BAR=2\n");
  // nothing to write and no file: no file is made
  EXPECT_EQ(env_after("{}", std::nullopt), std::nullopt);
  EXPECT_EQ(env_after(R"({"env":{"GEMINI_API_KEY":"k"}})", std::nullopt), "GEMINI_API_KEY=k\n");
}

TEST(GeminiLive, EnvValueWithLineBreakIsRefused) {
  for (std::string bad : {std::string("k\nBAR=evil"), std::string("k\r"), std::string("k\0x", 3)}) {
    GeminiLiveTarget t;
    t.env_ = {{"GEMINI_API_KEY", bad}};
    t.selected_type_ = "gemini-api-key";
    AppError e = error_of([&] { render_gemini_env(t, gemini_env_file, std::string("BAR=2\n")); });
    EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput);
    EXPECT_NE(std::string(e.what()).find("GEMINI_API_KEY"), std::string::npos) << e.what();
  }
}

TEST(GeminiLive, TakeoverPlanCarriesOnlyThePlaceholderKey) {
  GeminiLiveTarget plan = gemini_auth_type_of(
      J(R"({"env":{"GEMINI_API_KEY":"real","GEMINI_MODEL":"m","GOOGLE_GEMINI_BASE_URL":"https://up"},"config":{"model":{"name":"pro"}}})"),
      true);
  const GeminiLiveTarget routed = build_gemini_takeover_plan(plan, "http://127.0.0.1:1", "PROXY_MANAGED");
  EXPECT_EQ(json::to_compact(json::value(gemini_contract_summary(routed))),
            R"({"env":{"GEMINI_MODEL":"m","GOOGLE_GEMINI_BASE_URL":"http://127.0.0.1:1","GEMINI_API_KEY":"PROXY_MANAGED"},)"
            R"("selectedType":"gemini-api-key","modelName":"pro"})");
  EXPECT_EQ(render_gemini_env(routed, gemini_env_file, std::string("GEMINI_API_KEY=real\nBAR=2\n")),
            "GEMINI_API_KEY=PROXY_MANAGED\nBAR=2\nGEMINI_MODEL=m\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:1\n");
}

TEST(GeminiLive, SettingsFile) {
  // no config: the API-key type is set and the model name removed, every other member kept in place
  EXPECT_EQ(settings_after(R"({"env":{"GEMINI_API_KEY":"k"}})",
                           "{\n    \"theme\": \"dark\",\n    \"model\": {\n        \"name\": \"old\",\n        \"x\": 1\n    },\n"
                           "    \"security\": {\n        \"auth\": {\n            \"selectedType\": \"oauth-personal\"\n"
                           "        }\n    }\n}\n"),
            "{\n    \"theme\": \"dark\",\n    \"model\": {\n        \"x\": 1\n    },\n    \"security\": {\n"
            "        \"auth\": {\n            \"selectedType\": \"gemini-api-key\"\n        }\n    }\n}\n");
  // a number model name is written as that number; missing parents are made
  EXPECT_EQ(json::to_compact(J(settings_after(R"({"config":{"model":{"name":7}}})", "{\"a\":1}", true))),
            R"({"a":1,"security":{"auth":{"selectedType":"oauth-personal"}},"model":{"name":7}})");
  EXPECT_EQ(json::to_compact(J(settings_after("{}", std::nullopt))), R"({"security":{"auth":{"selectedType":"gemini-api-key"}}})");
  EXPECT_THROW(settings_after("{}", std::string("[1]")), formats::LivePatchError);
}

TEST(GeminiLive, FilesOfADirectSwitch) {
  vellmar::testing::TempHome home;
  EXPECT_EQ(get_gemini_env_path(), home / ".gemini" / ".env");
  EXPECT_EQ(get_gemini_settings_path(), home / ".gemini" / "settings.json");

  auto edits = gemini_live_file_edits(gemini_auth_type_of(J(R"({"env":{"GEMINI_API_KEY":"k"}})"), false));
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].path_, get_gemini_env_path());
  EXPECT_TRUE(edits[0].private_);  // the key lives there
  EXPECT_EQ(edits[0].edit_(edits[0].path_, std::string("A=1\n")), "A=1\nGEMINI_API_KEY=k\n");
  EXPECT_EQ(edits[1].path_, get_gemini_settings_path());
  EXPECT_FALSE(edits[1].private_);
  EXPECT_EQ(edits[1].edit_(edits[1].path_, std::nullopt),
            "{\n  \"security\": {\n    \"auth\": {\n      \"selectedType\": \"gemini-api-key\"\n    }\n  }\n}");
}

}  // namespace
