#include "services/provider/common_config_snippet.h"
#include "tools/secret_names.h"

#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/dao/settings_table.h"
#include "database/database.h"
#include "model/provider.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using model::AppType;
using services::provider::strip_common_config_snippet;

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Message);
    return e.display();
  }
  ADD_FAILURE() << "no AppError";
  return {};
}

TEST(CommonConfigSnippet, BlankSnippetChangesNothing) {
  json::value settings = J(R"({"env": {"A": "1"}, "config": "x = [broken"})");
  for (AppType app : {AppType::Claude, AppType::Codex, AppType::Gemini, AppType::OpenCode})
    EXPECT_EQ(strip_common_config_snippet(app, settings, " \n\t"), settings);
}

TEST(CommonConfigSnippet, ClaudeAndGemini) {
  json::value claude = J(R"({"env": {"A": "1", "B": "2"}, "includeCoAuthoredBy": false, "permissions": {"allow": ["x", "y"]}})");
  EXPECT_EQ(json::to_compact(strip_common_config_snippet(
                AppType::Claude, claude, R"({"includeCoAuthoredBy": false, "permissions": {"allow": ["y"]}})")),
            R"({"env":{"A":"1","B":"2"},"permissions":{"allow":["x"]}})");
  EXPECT_EQ(json::to_compact(claude.at("permissions")), R"({"allow":["x","y"]})");  // the input is untouched

  json::value gemini = J(R"({"env": {"GEMINI_API_KEY": "k", "SHARED": "1"}, "config": {}})");
  EXPECT_EQ(json::to_compact(strip_common_config_snippet(AppType::Gemini, gemini, R"({"SHARED": "1"})")),
            R"({"env":{"GEMINI_API_KEY":"k"},"config":{}})");
  json::value no_env = J(R"({"config": {"SHARED": "1"}})");
  EXPECT_EQ(strip_common_config_snippet(AppType::Gemini, no_env, R"({"SHARED": "1"})"), no_env);

  EXPECT_EQ(message_of([&] { strip_common_config_snippet(AppType::Claude, claude, "{oops"); })
                .rfind("Invalid Claude common config: ", 0),
            0u);
  EXPECT_EQ(message_of([&] { strip_common_config_snippet(AppType::Gemini, no_env, "[1,"); })
                .rfind("Invalid Gemini common config: ", 0),
            0u);
}

TEST(CommonConfigSnippet, Codex) {
  json::value settings = J(R"({"auth": {}, "config": "# mine\nmodel = \"gpt\"\ndisable_response_storage = true\n\n[features]\nweb = true\n"})");
  json::value out = strip_common_config_snippet(AppType::Codex, settings,
                                                "disable_response_storage = true\n[features]\nweb = true\n");
  EXPECT_EQ(out.at("config").as_string(), "# mine\nmodel = \"gpt\"\n");

  // No config at all: the result holds the text of an empty document, and the snippet is still checked.
  json::value bare = J(R"({"auth": {}})");
  EXPECT_EQ(strip_common_config_snippet(AppType::Codex, bare, "a = 1").at("config").as_string(), "");
  EXPECT_EQ(message_of([&] { strip_common_config_snippet(AppType::Codex, bare, "a = "); })
                .rfind("Invalid Codex common config snippet: ", 0),
            0u);
  // A broken config.toml is reported first, even when the snippet is broken too.
  json::value broken = J(R"({"config": "model = "})");
  EXPECT_EQ(message_of([&] { strip_common_config_snippet(AppType::Codex, broken, "a = "); })
                .rfind("Invalid Codex config.toml while removing common config: ", 0),
            0u);
}

}  // namespace

namespace {

using services::provider::extract_common_config_snippet;

TEST(CommonConfigExtract, SecretLookingNames) {
  struct Case {
    std::string_view name;
    bool secret;
  };
  for (const Case& c : std::initializer_list<Case>{{"api_key", true},
                                                   {"Api_Key", true},
                                                   {"API_KEY", true},
                                                   {"MY_API_KEY", true},
                                                   {"GITHUB_PAT", true},
                                                   {"DB_PASS", true},
                                                   {"session_cookie_jar", true},
                                                   {"X_AUTHORIZATION_MODE", true},
                                                   {"HEADERS", true},
                                                   {"KEYBOARD_LAYOUT", false},
                                                   {"NO_PROXY", false},
                                                   {"PASSENGER", false},
                                                   {"TOKENIZER", false}}) {
    EXPECT_EQ(tools::is_secret_env_name(c.name), c.secret) << c.name;
  }
}

TEST(CommonConfigExtract, ClaudeKeepsOnlyWhatNoProviderOwns) {
  json::value settings = J(R"({"env": {"ANTHROPIC_BASE_URL": "u", "EDITOR": "vim", "MY_TOKEN": "t",
      "CLAUDE_CODE_MAX_CONTEXT_TOKENS": "1"}, "model": "opus", "permissions": {"allow": ["x"]}, "api_token": "s"})");
  EXPECT_EQ(extract_common_config_snippet(AppType::Claude, settings),
            "{\n  \"env\": {\n    \"EDITOR\": \"vim\"\n  },\n  \"permissions\": {\n    \"allow\": [\n      \"x\"\n"
            "    ]\n  }\n}");
  // only provider variables: "env" goes, and with nothing left the snippet is "{}"
  EXPECT_EQ(extract_common_config_snippet(AppType::Claude, J(R"({"env": {"ANTHROPIC_AUTH_TOKEN": "k"}, "model": "m"})")),
            "{}");
  EXPECT_EQ(extract_common_config_snippet(AppType::Claude, J("[1]")), "{}");
}

TEST(CommonConfigExtract, GeminiTrimsAndDropsBlankAndOwnVariables) {
  json::value settings = J(R"({"env": {"GEMINI_API_KEY": "k", "GOOGLE_CLOUD_PROJECT": "p", "HTTP_PROXY": " h ",
      "EMPTY": "  ", "COUNT": 3, "DB_PASSWORD": "x"}})");
  EXPECT_EQ(extract_common_config_snippet(AppType::Gemini, settings), "{\n  \"HTTP_PROXY\": \"h\"\n}");
  EXPECT_EQ(extract_common_config_snippet(AppType::Gemini, J(R"({"env": {"GEMINI_MODEL": "m"}})")), "{}");
  EXPECT_EQ(extract_common_config_snippet(AppType::Gemini, J(R"({"config": {}})")), "{}");
}

TEST(CommonConfigExtract, CodexDropsProviderKeysAndCollapsesBlankLines) {
  auto codex = [](std::string_view config) {
    json::object settings;
    settings["config"] = config;
    return extract_common_config_snippet(AppType::Codex, json::value(settings));
  };
  // only provider keys: empty
  EXPECT_EQ(codex("model_provider = \"x\"\n\n[model_providers.x]\nbase_url = \"u\"\n"), "");
  EXPECT_EQ(codex("\n\nmodel = \"m\"\napproval_policy = \"never\"\n\n\n\nweb_search = \"live\"\n"
                  "[agents]\ndefault_subagent_model = \"m\"\n[memories]\nextract_model = \"m\"\nkeep = true\n"
                  "[mcp_servers.a]\ncommand = \"x\"\n\n"),
            "approval_policy = \"never\"\n\nweb_search = \"live\"\n[memories]\nkeep = true");
  EXPECT_EQ(codex("web_search = \"disabled\"\nsandbox_mode = \"read-only\"\n"), "sandbox_mode = \"read-only\"");
  EXPECT_EQ(codex("[mcp]\nservers = {}\n"), "");
  EXPECT_EQ(extract_common_config_snippet(AppType::Codex, J(R"({"auth": {}})")), "");
  EXPECT_EQ(message_of([&] { codex("model = [broken"); }).rfind("TOML parse error: ", 0), 0u);
}

TEST(CommonConfigExtract, OpenCodeOpenClawAndOthers) {
  EXPECT_EQ(extract_common_config_snippet(
                AppType::OpenCode, J(R"({"npm": "pkg", "options": {"apiKey": "k", "baseURL": "u"}})")),
            "{\n  \"npm\": \"pkg\",\n  \"options\": {}\n}");
  EXPECT_EQ(extract_common_config_snippet(AppType::OpenCode, J(R"({"options": {"apiKey": "k"}})")),
            "{\n  \"options\": {}\n}");
  EXPECT_EQ(extract_common_config_snippet(AppType::OpenCode, json::value(nullptr)), "{}");
  EXPECT_EQ(extract_common_config_snippet(AppType::OpenClaw, J(R"({"apiKey": "k", "baseUrl": "u"})")), "{}");
  EXPECT_EQ(extract_common_config_snippet(AppType::OpenClaw, J(R"({"apiKey": "k", "api": "x"})")),
            "{\n  \"api\": \"x\"\n}");
  for (AppType app : {AppType::Hermes, AppType::GrokBuild, AppType::Kimi, AppType::ClaudeDesktop})
    EXPECT_EQ(extract_common_config_snippet(app, J(R"({"env": {"A": "1"}})")), "") << model::as_str(app);
}

}  // namespace

namespace {

using services::provider::migrate_legacy_common_config;

class LegacyCommonConfig : public ::testing::Test {
 protected:
  model::Provider provider(std::string id, std::string_view settings, std::optional<bool> enabled = std::nullopt) {
    model::Provider p;
    p.id_ = id;
    p.name_ = id;
    p.settings_config_ = J(settings);
    if (enabled) model::provider_meta_mut(p).common_config_enabled_ = enabled;
    return p;
  }
  std::optional<bool> enabled(model::AppType app, std::string_view id) const {
    auto p = database::ProviderTable(db).get_provider_by_id(id, app);
    return p && p->meta_ ? p->meta_->common_config_enabled_ : std::nullopt;
  }
  json::value settings(model::AppType app, std::string_view id) const {
    return database::ProviderTable(db).get_provider_by_id(id, app)->settings_config_;
  }

  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table{db};
};

TEST_F(LegacyCommonConfig, MarksOnlyProvidersThatCarryTheSnippetAndTakesItOut) {
  const std::string_view snippet = R"({"permissions": {"allow": ["x"]}})";
  table.save_provider(AppType::Claude, provider("has", R"({"env": {"A": "1"}, "permissions": {"allow": ["x", "y"]}})"));
  table.save_provider(AppType::Claude, provider("lacks", R"({"env": {"A": "1"}})"));
  table.save_provider(AppType::Claude, provider("off", R"({"permissions": {"allow": ["x"]}})", false));
  for (int round = 0; round < 2; ++round) {
    migrate_legacy_common_config(db, AppType::Claude, snippet);
    EXPECT_EQ(enabled(AppType::Claude, "has"), true);
    EXPECT_EQ(settings(AppType::Claude, "has"), J(R"({"env": {"A": "1"}, "permissions": {"allow": ["y"]}})"));
    EXPECT_EQ(enabled(AppType::Claude, "lacks"), std::nullopt);
    EXPECT_EQ(enabled(AppType::Claude, "off"), false);
    EXPECT_EQ(settings(AppType::Claude, "off"), J(R"({"permissions": {"allow": ["x"]}})"));
  }
  // a snippet that is an array never matches
  table.save_provider(AppType::Claude, provider("arr", R"({"a": [1]})"));
  migrate_legacy_common_config(db, AppType::Claude, "[1]");
  EXPECT_EQ(enabled(AppType::Claude, "arr"), std::nullopt);
}

TEST_F(LegacyCommonConfig, CodexComparesTomlValuesAndGeminiTheEnv) {
  table.save_provider(AppType::Codex, provider("same", R"({"auth": {}, "config": "model = \"m\"\n[tui]\nnotify = true\n"})"));
  table.save_provider(AppType::Codex, provider("other", R"({"auth": {}, "config": "[tui]\nnotify = false\n"})"));
  migrate_legacy_common_config(db, AppType::Codex, "[tui]\nnotify = true\n");
  EXPECT_EQ(enabled(AppType::Codex, "same"), true);
  EXPECT_EQ(settings(AppType::Codex, "same").at("config"), "model = \"m\"\n");
  EXPECT_EQ(enabled(AppType::Codex, "other"), std::nullopt);

  table.save_provider(AppType::Gemini, provider("g", R"({"env": {"GEMINI_API_KEY": "k", "HTTP_PROXY": "h"}})"));
  table.save_provider(AppType::Gemini, provider("bare", R"({"config": {}})"));
  table.save_provider(AppType::OpenCode, provider("o", R"({"options": {"HTTP_PROXY": "h"}})"));
  database::SettingsTable(db).set_common_config_snippet(AppType::Gemini, R"({"HTTP_PROXY": "h"})");
  database::SettingsTable(db).set_common_config_snippet(AppType::OpenCode, R"({"options": {"HTTP_PROXY": "h"}})");
  services::provider::normalize_common_config_for_app(db, AppType::Gemini);
  services::provider::normalize_common_config_for_app(db, AppType::OpenCode);
  EXPECT_EQ(settings(AppType::Gemini, "g"), J(R"({"env": {"GEMINI_API_KEY": "k"}})"));
  EXPECT_EQ(enabled(AppType::Gemini, "bare"), std::nullopt);
  EXPECT_EQ(enabled(AppType::OpenCode, "o"), std::nullopt);  // additive applications are never migrated
}

}  // namespace

namespace {

TEST_F(LegacyCommonConfig, ExtractionFromTheCurrentProvider) {
  using services::provider::extract_common_config_from_current;
  EXPECT_EQ(message_of([&] { extract_common_config_from_current(db, AppType::Claude); }), "No current provider");
  table.save_provider(AppType::Claude, provider("p", R"({"env": {"ANTHROPIC_BASE_URL": "u", "EDITOR": "vi"}})"));
  table.set_current_provider(AppType::Claude, "p");
  EXPECT_EQ(extract_common_config_from_current(db, AppType::Claude), "{\n  \"env\": {\n    \"EDITOR\": \"vi\"\n  }\n}");
  table.save_provider(AppType::OpenCode, provider("o", R"({"npm": "x"})"));
  EXPECT_EQ(message_of([&] { extract_common_config_from_current(db, AppType::OpenCode); }), "No current provider");
}

}  // namespace
