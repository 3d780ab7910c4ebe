#include <gtest/gtest.h>

#include "database/legacy_config.h"
#include "core/error.h"
#include "core/json.h"
#include "support/config_dir_override.h"
#include "support/temp_home.h"

namespace vellmar::model {
using database::default_prompt_file_path;
using database::load_multi_app_config;
using database::migrate_mcp_to_unified;
using database::parse_legacy_skills_json;

namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;

MultiAppConfig decode(std::string_view text) { return decode_multi_app_config(json::parse(text)); }

std::string decode_error(std::string_view text) {
  try {
    decode(text);
  } catch (const model::DecodeError& e) {
    return e.message();
  }
  return "";
}

TEST(LegacyConfigRecord, EmptyObjectAndDefaults) {
  MultiAppConfig c = decode("{}");
  EXPECT_EQ(c.version_, 2u);
  EXPECT_TRUE(c.apps_.empty());
  ASSERT_TRUE(c.mcp_.servers_);
  EXPECT_TRUE(c.mcp_.servers_->empty());
  EXPECT_EQ(c.skills_, default_skill_store());
  EXPECT_EQ(c.skills_.repos_.size(), 4u);
  EXPECT_EQ(json::to_compact(model::to_value(c.mcp_)), R"({"servers":{}})");
  EXPECT_FALSE(decode(R"({"mcp":{}})").mcp_.servers_);
  EXPECT_EQ(json::to_compact(model::to_value(decode(R"({"mcp":{"servers":null}})").mcp_)), "{}");
}

TEST(LegacyConfigRecord, DecodeErrors) {
  struct Case {
    const char* text;
    const char* error;  // empty: decodes
  };
  const Case cases[] = {
      {R"({"version":3})", ""},
      {R"({"version":"2"})", "invalid type: string \"2\", expected u32"},
      {R"({"version":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"claude":{"providers":{},"current":""}})", ""},
      {R"({"claude":{"providers":{}}})", "missing field `current`"},
      {R"({"foo":1})", "invalid type: integer `1`, expected struct ProviderManager"},
      {R"({"claude":[{}, "", 1]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"mcp":null})", "invalid type: null, expected struct McpRoot"},
      {R"({"mcp":[]})", "invalid length 0, expected struct McpRoot with 9 elements"},
      {R"({"mcp":{"claude-desktop":{"servers":{}},"claudeDesktop":{"servers":{}}}})", "duplicate field `claude-desktop`"},
      {R"({"skills":{}})", "missing field `skills`"},
      {R"({"skills":{"skills":{"s":{"installed":"true","installedAt":"2024-01-01T00:00:00Z"}},"repos":[]}})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"skills":{"skills":{},"repos":[{"owner":"o","name":"n","branch":"b"}]}})", "missing field `enabled`"},
      {R"({"common_config_snippets":["x"]})", ""},
      {R"({"common_config_snippets":["a","b","c","d","e","f","g"]})",
       "invalid length 7, expected fewer elements in array"},
      {"[]", "invalid type: sequence, expected struct MultiAppConfig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_error(c.text), c.error);
  }
}

TEST(LegacyConfigRecord, SectionsAliasesAndSnippetsWriteBack) {
  MultiAppConfig c = decode(
      R"({"claude_common_config_snippet":null,"common_config_snippets":{"claude":"c","zed":"z"},)"
      R"("mcp":{"claudeDesktop":{"servers":{"a":"text"}},"codex":{"servers":{}}},"prompts":{"codex":{}},)"
      R"("skills":{"skills":{"s":{"installed":true,"installedAt":"2024-01-01T08:00:00.5+08:00"}},)"
      R"("repos":[{"owner":"o","name":"n","branch":"main","enabled":true}]}})");
  json::value v = encode_multi_app_config(c);
  const json::object& o = v.get_object();
  EXPECT_FALSE(o.contains("claude_common_config_snippet"));
  EXPECT_EQ(json::to_compact(o.at("common_config_snippets")), R"({"claude":"c"})");
  EXPECT_EQ(json::to_compact(o.at("mcp")), R"({"claude-desktop":{"servers":{"a":"text"}}})");
  EXPECT_EQ(o.at("prompts").get_object().size(), 8u);
  EXPECT_EQ(json::to_compact(o.at("skills")),
            R"({"skills":{"s":{"installed":true,"installedAt":"2024-01-01T00:00:00.500Z"}},)"
            R"("repos":[{"host":"github.com","owner":"o","name":"n","branch":"main","enabled":true}]})");
}

TEST(LegacyConfigRecord, SkillsFileText) {
  const std::string store = R"({"skills":{},"repos":[]})";
  EXPECT_NO_THROW(parse_legacy_skills_json(store + " \n\t"));
  EXPECT_THROW(parse_legacy_skills_json(store + " {}"), model::DecodeError);
  try {
    parse_legacy_skills_json(R"({"skills":{},"repos":[],"repos":[]})");
    FAIL();
  } catch (const model::DecodeError& e) {
    EXPECT_EQ(e.message(), "duplicate field `repos`");
  }
}

TEST(LegacyMcpMigration, MergesSectionsAndReportsConflicts) {
  MultiAppConfig c = decode(
      R"({"mcp":{"claude":{"servers":{"fs":{"server":{"a":1,"b":[1]},"tags":["x",1,"y"],"description":"d"},)"
      R"("plain":"text"}},"codex":{"servers":{"fs":{"enabled":false,"server":{"b":[1],"a":1}},)"
      R"("web":{"enabled":"no","server":{"url":"u"}}}},"gemini":{"servers":{"fs":{"server":{"a":1.0,"b":[1]}}}},)"
      R"("opencode":{"servers":{"oc":{}}}}})");
  ASSERT_TRUE(migrate_mcp_to_unified(c));
  const auto& servers = *c.mcp_.servers_;
  ASSERT_EQ(servers.size(), 4u);
  const model::McpServer& fs = servers.at("fs");
  EXPECT_TRUE(fs.apps_.claude_);
  EXPECT_FALSE(fs.apps_.codex_);  // key order differs: no conflict, switch from its own entry
  EXPECT_TRUE(fs.apps_.gemini_);  // 1.0 differs from 1: a conflict, the first server definition kept
  EXPECT_EQ(json::to_compact(fs.server_), R"({"a":1,"b":[1]})");
  EXPECT_EQ(fs.tags_, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(servers.at("web").apps_.codex_);
  EXPECT_EQ(model::to_text(servers.at("plain")),
            R"({"id":"plain","name":"plain","server":{},"apps":{"mcode":false,"kimi":false,"dsh":false,)"
            R"("workbuddy":false,"agy":false,"copilot":false,"codebuddy":false,"zcode":false,"claude":true,)"
            R"("codex":false,"gemini":false,"grokbuild":false,"opencode":false,"hermes":false,"pi":false,"omp":false}})");
  EXPECT_TRUE(c.mcp_.claude_.servers_.empty());
  EXPECT_FALSE(c.mcp_.opencode_.servers_.empty());
  EXPECT_FALSE(migrate_mcp_to_unified(c));
}

class LegacyLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_ / ".vellmar");
  }
  MultiAppConfig load() const {
    return load_multi_app_config([this](AppType app) { return home_ / "prompts" / std::string(as_str(app)); });
  }
  std::filesystem::path config() const { return home_ / ".vellmar/config.json"; }
  TempHome home_;
};

TEST_F(LegacyLoad, RefusesTheV1LayoutNamingTheRealFile) {
  write_file(config(), R"({"providers":{},"current":"a"})");
  try {
    load();
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "config.unsupported_v1");
    EXPECT_NE(e.en().find(path_display(config())), std::string::npos);
    EXPECT_EQ(e.en().find("~/.zq-varnel"), std::string::npos);
  }
  write_file(config(), R"({"providers":{},"current":"a","apps":{}})");
  try {
    load();
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Json);
  }
  write_file(config(), R"({"providers":[],"current":"a"})");
  EXPECT_THROW(load(), AppError);  // not v1: "providers" is then a section that fails
}

TEST_F(LegacyLoad, CurrentLayoutIsReturnedUnwritten) {
  const std::string text =
      R"({"gemini":{"providers":{},"current":""},"mcp":{"servers":{}},"skills":{"skills":{},"repos":[]},)"
      R"("prompts":{"claude":{"prompts":{"p":{"id":"p","name":"n","content":"c"}}}}})";
  write_file(config(), text);
  MultiAppConfig c = load();
  EXPECT_EQ(read_file(config()), text);
  EXPECT_FALSE(std::filesystem::exists(home_ / ".vellmar/config.json.bak"));
  EXPECT_TRUE(c.skills_.repos_.empty());
}

TEST_F(LegacyLoad, OlderLayoutIsMigratedBackedUpAndWrittenSorted) {
  const std::string text =
      R"({"claude":{"providers":{"b":{"id":"b","name":"B","settingsConfig":{}},"a":{"id":"a","name":"A",)"
      R"("settingsConfig":{"z":1,"y":2}}},"current":"a"},"claude_common_config_snippet":"x",)"
      R"("common_config_snippets":{"claude":"y"}})";
  write_file(config(), text);
  write_file(home_ / "prompts/codex", "\n  be brief\n");
  write_file(home_ / "prompts/claude", " \n\t");
  write_file(home_ / ".vellmar/skills.json", "not json");
  MultiAppConfig c = load();
  EXPECT_EQ(read_file(home_ / ".vellmar/config.json.bak"), text);
  EXPECT_TRUE(c.apps_.contains("gemini"));
  EXPECT_EQ(c.common_config_snippets_.claude_, "x");
  EXPECT_FALSE(c.claude_common_config_snippet_);
  EXPECT_EQ(c.skills_, default_skill_store());
  ASSERT_EQ(c.prompts_.codex_.prompts_.size(), 1u);
  EXPECT_EQ(c.prompts_.codex_.prompts_.begin()->second.content_, "\n  be brief\n");
  EXPECT_TRUE(c.prompts_.claude_.prompts_.empty());
  const std::string written = read_file(config());
  EXPECT_EQ(written.back(), '}');
  EXPECT_LT(written.find("\"claude\""), written.find("\"common_config_snippets\""));
  EXPECT_LT(written.find("\"y\": 2"), written.find("\"z\": 1"));
  // the providers keep their file order in the record
  EXPECT_EQ(c.apps_.at("claude").providers_.entries.front().first, "b");
  // written sorted: a second load reads them sorted and, with nothing left to migrate, writes nothing
  MultiAppConfig again = load();
  EXPECT_EQ(again.apps_.at("claude").providers_.entries.front().first, "a");
  EXPECT_EQ(read_file(config()), written);
  EXPECT_EQ(again.prompts_, c.prompts_);
}

TEST_F(LegacyLoad, FirstLaunchWritesTheTenEmptySections) {
  MultiAppConfig c = load();
  EXPECT_EQ(c.apps_.size(), 10u);
  EXPECT_TRUE(std::filesystem::exists(config()));
  EXPECT_FALSE(std::filesystem::exists(home_ / ".vellmar/config.json.bak"));
  EXPECT_EQ(std::filesystem::status(config()).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

// Every tool's prompt file, in its default folder and in a folder the settings move it to; on first launch
// each of them is imported into its tool's section.
TEST(LegacyPromptFiles, EveryToolsPromptFile) {
  TempHome home;
  const std::pair<AppType, std::string> files[] = {
      {AppType::Claude, ".claude/CLAUDE.md"},           {AppType::Codex, ".codex/AGENTS.md"},
      {AppType::Gemini, ".gemini/GEMINI.md"},           {AppType::GrokBuild, ".grok/AGENTS.md"},
      {AppType::OpenCode, ".config/opencode/AGENTS.md"}, {AppType::OpenClaw, ".openclaw/AGENTS.md"},
      {AppType::Hermes, ".hermes/SOUL.md"},
  };
  for (const auto& [app, rel] : files) {
    const std::string id(as_str(app));
    EXPECT_EQ(default_prompt_file_path(app), home / rel) << id;
    {
      testing::ScopedConfigDirOverrides moved(app, "~/moved");
      EXPECT_EQ(default_prompt_file_path(app), home / "moved" / std::filesystem::path(rel).filename()) << id;
    }
    write_file(home / rel, "prompt of " + id);
  }
  try {
    default_prompt_file_path(AppType::ClaudeDesktop);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "app.prompts_unsupported");
    EXPECT_EQ(e.en(), "This app does not support Prompts.");
  }
  try {
    default_prompt_file_path(AppType::Pi);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Config);
    EXPECT_EQ(e.text(), "No prompt file path is known for pi");
  }

  MultiAppConfig config = load_multi_app_config();
  for (const auto& [app, rel] : files) {
    const PromptConfig* section = config.prompts_.section(app);
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->prompts_.size(), 1u) << as_str(app);
    EXPECT_EQ(section->prompts_.begin()->second.content_, "prompt of " + std::string(as_str(app)));
  }
  EXPECT_TRUE(config.prompts_.section(AppType::ClaudeDesktop)->prompts_.empty());
}

}  // namespace
}  // namespace vellmar::model
