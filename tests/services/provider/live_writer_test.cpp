#include "services/provider/live_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/database.h"
#include "mode/operation.h"
#include "mode/state.h"
#include "model/provider.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/provider_fixture.h"
#include "support/temp_home.h"
#include "tools/agy/agy_live.h"
#include "tools/claude/claude_dirs.h"
#include "tools/gemini/gemini_dirs.h"
#include "tools/grokbuild/grokbuild_dirs.h"
#include "tools/hermes/hermes_config.h"
#include "tools/opencode/opencode_dirs.h"
#include "tools/zcode/zcode_provider.h"

namespace {

using vellmar::testing::files_under;
using vellmar::testing::stored_provider;

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

// The label of the live operation whose intent was last saved.
std::optional<std::string> lw_recorded_op;
void lw_record_claude_op(std::string_view point) {
  if (point != "intent-saved") return;
  std::optional<mode::Pending> pending = mode::read_live_operation_state(paths::app_data_dir(), "claude");
  if (pending) lw_recorded_op = pending->op_;
}

class LiveConfigWriter : public ::testing::Test {
 protected:
  LiveConfigWriter() { settings::reset_settings_store_for_tests(); }
  ~LiveConfigWriter() override {
    mode::set_live_operation_probe(nullptr);
    settings::reset_settings_store_for_tests();
  }

  void write(AppType app, const model::Provider& provider) { write_live_config(LiveWriteContext{db}, app, provider); }

  TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
};

TEST_F(LiveConfigWriter, SkipsAndRefusalsLeaveEveryFileAlone) {
  // A file of the tool that is passed over, to show it is not rewritten either.
  write_file(tools::get_opencode_config_dir() / "opencode.json", "{\"provider\": {}}");
  const std::map<std::string, std::string> before = files_under(home.path());

  write(AppType::Copilot, stored_provider("c", R"({"model": "m"})"));
  write(AppType::WorkBuddy, stored_provider("wb", R"({"models": [{"id": "m1"}]})", "official"));
  write(AppType::OpenCode, stored_provider("omo", R"({"npm": "x", "models": {"m": {}}})", "omo-slim"));

  struct Refusal {
    AppType app;
    std::optional<std::string> category;
    std::string text;
  };
  const std::vector<Refusal> refusals = {
      {AppType::Pi, std::nullopt, "Pi providers use the Pi provider service"},
      {AppType::Omp, std::nullopt, "Oh My Pi providers use the Oh My Pi provider service"},
      {AppType::CodeBuddy, "official", "CodeBuddy official sign-in cards are not written to models.json"},
  };
  for (const Refusal& r : refusals) {
    AppError e = error_of([&] { write(r.app, stored_provider("p", R"({"url": "https://x.example"})", r.category)); });
    EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput) << r.text;
    EXPECT_EQ(e.text(), r.text);
  }
  EXPECT_EQ(files_under(home.path()), before);
}

TEST_F(LiveConfigWriter, OpenCodeLegacyFragmentWithoutItsOwnDefinitionNeedsAnExistingId) {
  const sfs::path path = tools::get_opencode_config_dir() / "opencode.json";
  const std::string text = R"({"provider": {"known": {"npm": "pkg", "models": {"a": {}}}}})";
  write_file(path, text);
  const char* fragment = R"({"npm": "  ", "models": {"m": {}}})";

  AppError e = error_of([&] { write(AppType::OpenCode, stored_provider("fresh", fragment)); });
  EXPECT_EQ(e.key(), "provider.opencode.custom_definition_required");
  EXPECT_EQ(read_file(path), text);

  write(AppType::OpenCode, stored_provider("known", fragment));
  json::value written = json::parse(read_file(path));
  EXPECT_EQ(written.at("provider").at("known"), J(fragment));
}

TEST_F(LiveConfigWriter, HermesModelListBecomesAMappingAndTheFirstModelIsTheDefault) {
  write(AppType::Hermes, stored_provider("h", R"({"baseUrl": "https://h.example", "api": "openai",
      "models": [{"id": " a ", "context_length": 8}, {"id": ""}, {"name": "no id"}, {"id": "b"}]})"));
  EXPECT_EQ(read_file(tools::get_hermes_config_path()),
            "custom_providers:\n  - models:\n      a:\n        context_length: 8\n      b: {}\n"
            "    base_url: \"https://h.example\"\n    name: h\n    model: a\n");
}

TEST_F(LiveConfigWriter, ZCodeSettingsThatDoNotDecodeAreWrittenAsAMinimalRule) {
  write(AppType::ZCode, stored_provider("z1", R"({"kind": "openai", "options": {"baseURL": "https://z.example"},
      "models": 3})"));
  std::vector<json::value> rules = tools::zcode_provider_rules(tools::zcode_read_provider_config());
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].at("providerId"), "z1");
}

TEST_F(LiveConfigWriter, ClaudeIsMergedAsOneJournaledApplyOperation) {
  const sfs::path path = tools::get_claude_config_dir() / "settings.json";
  write_file(path, R"({
  "theme": "dark",
  "model": "old",
  "env": {
    "MY_VAR": "1",
    "ANTHROPIC_MODEL": "old"
  }
})");
  lw_recorded_op.reset();
  mode::set_live_operation_probe(&lw_record_claude_op);

  write(AppType::Claude, stored_provider("cl", R"({"model": "new", "theme": "light",
      "env": {"ANTHROPIC_BASE_URL": "https://api.example", "ANTHROPIC_AUTH_TOKEN": "t"}})"));

  EXPECT_EQ(lw_recorded_op, "apply");
  // The user's keys stay in place; owned keys the provider does not carry go; only owned keys are written.
  EXPECT_EQ(read_file(path), R"({
  "theme": "dark",
  "model": "new",
  "env": {
    "MY_VAR": "1",
    "ANTHROPIC_BASE_URL": "https://api.example",
    "ANTHROPIC_AUTH_TOKEN": "t"
  }
})");
  EXPECT_FALSE(mode::read_live_operation_state(paths::app_data_dir(), "claude"));
  EXPECT_FALSE(settings::get_current_provider_setting(AppType::Claude));
}

TEST_F(LiveConfigWriter, ClaudeSettingsFileIsCreatedOwnerOnly) {
  write(AppType::Claude, stored_provider("cl", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "t"}})"));
  const sfs::path path = tools::get_claude_config_dir() / "settings.json";
  EXPECT_EQ(read_file(path), "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"t\"\n  }\n}");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(LiveConfigWriter, ClaudeSettingsThatDoNotParseAreLeftUntouched) {
  const sfs::path path = tools::get_claude_config_dir() / "settings.json";
  write_file(path, "{ not json");
  AppError e = error_of([&] { write(AppType::Claude, stored_provider("cl", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "t"}})")); });
  EXPECT_EQ(read_file(path), "{ not json");
  EXPECT_FALSE(mode::read_live_operation_state(paths::app_data_dir(), "claude"));
  (void)e;
}

TEST_F(LiveConfigWriter, GrokBuildModelTableIsMergedIntoTheUsersConfig) {
  const sfs::path path = tools::get_grokbuild_config_dir() / "config.toml";
  write_file(path, "# mine\ntheme = \"dark\"\n");
  write(AppType::GrokBuild, stored_provider("g", R"({"config": "[models]\ndefault = \"m\"\n\n[model.m]\nmodel = \"grok-x\"\nbase_url = \"https://g.example\"\nname = \"M\"\napi_key = \"k\"\napi_backend = \"openai\"\ncontext_window = 1000\n"})"));
  const std::string text = read_file(path);
  EXPECT_EQ(text.rfind("# mine\ntheme = \"dark\"\n", 0), 0u) << text;
  EXPECT_NE(text.find("default = \"m\""), std::string::npos) << text;
  EXPECT_NE(text.find("[model.m]"), std::string::npos) << text;
}

TEST_F(LiveConfigWriter, EveryDirectSlotIsFilledAndRefusesBeforeWriting) {
  const std::map<std::string, std::string> before = files_under(home.path());
  EXPECT_TRUE(direct_live_backends().codex);
  // Claude Desktop has its back-end: a provider it cannot reach directly is refused before writing.
  EXPECT_EQ(error_of([&] { write(AppType::ClaudeDesktop, stored_provider("x", "{}")); }).key(),
            "claude_desktop.provider.env_missing");
  EXPECT_EQ(files_under(home.path()), before);

  // A filled slot is what runs.
  bool ran = false;
  LiveWriteContext ctx{db};
  ctx.backends.codex = [&](const database::Database&, const model::Provider& p) { ran = p.id_ == "x"; };
  write_live_config(ctx, AppType::Codex, stored_provider("x", "{}"));
  EXPECT_TRUE(ran);
}

TEST_F(LiveConfigWriter, GeminiOwnedEnvKeysOnlyOwnerOnly) {
  write_file(tools::get_gemini_env_path(), "BAR=2\n");
  write(AppType::Gemini, stored_provider("gm", R"({"env": {"GEMINI_API_KEY": "k", "GOOGLE_GEMINI_BASE_URL": "https://g.example",
      "GEMINI_MODEL": "m", "FOO": "1", "PORT": 8080}})"));
  EXPECT_EQ(read_file(tools::get_gemini_env_path()),
            "BAR=2\nGEMINI_API_KEY=k\nGOOGLE_GEMINI_BASE_URL=https://g.example\nGEMINI_MODEL=m\n");
  EXPECT_FALSE(mode::read_live_operation_state(paths::app_data_dir(), "gemini"));
}

TEST_F(LiveConfigWriter, AntigravityGatewayIsWrittenBesideTheUsersMembers) {
  const model::Provider provider = stored_provider("ag", R"({"env": {"GEMINI_API_KEY": "k"}, "gateway": {}})");
  write(AppType::Agy, provider);
  EXPECT_EQ(mode_of(tools::get_agy_config_path()), 0600u);  // a new file holding the key is the owner's only

  write_file(tools::get_agy_config_path(), R"({"theme": "dark"})");
  write(AppType::Agy, provider);
  const std::string text = read_file(tools::get_agy_config_path());
  EXPECT_EQ(text.rfind("{\n  \"theme\": \"dark\",\n  \"gateway\"", 0), 0u) << text;
  EXPECT_NE(text.find("\"x-goog-api-key\": \"k\""), std::string::npos) << text;
}

TEST_F(LiveConfigWriter, DeepSeekHarnessProviderGoesIntoItsProfiles) {
  write(AppType::Dsh, stored_provider("my-relay", R"({"name": "My Relay", "api": "openai-completions",
      "options": {"baseURL": "https://relay.example/v1", "apiKey": "sk-relay"}, "models": {"m1": {}}})"));
  const std::string web = read_file(home.path() / ".dsh" / "profiles" / "web" / "cordis.patch.yml");
  EXPECT_NE(web.find("my-relay"), std::string::npos) << web;
  EXPECT_EQ(web.find("sk-relay"), std::string::npos) << web;  // the key lives in the credentials document
}

}  // namespace
