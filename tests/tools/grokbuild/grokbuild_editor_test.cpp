#include "tools/grokbuild/grokbuild_editor.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "formats/toml_helpers.h"
#include "support/helpers.h"
#include "support/temp_home.h"
#include "tools/grokbuild/grokbuild_mcp.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
using Names = std::vector<std::string>;

constexpr const char* editor_model_body =
    "model = \"grok-5\"\nbase_url = \"https://api.example\"\nname = \"Grok\"\napi_key = \"k\"\n"
    "api_backend = \"responses\"\ncontext_window = 256000\n";

json::value editor_settings(std::string_view config) {
  json::object o;
  o.emplace("config", config);
  o.emplace("note", "kept");
  return o;
}

std::string config_text(const json::value& settings) { return std::string(settings.at("config").as_string()); }

std::vector<std::string> entry_paths(const std::vector<formats::TomlEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(formats::toml_key_path_text(e.path));
  return out;
}

TEST(GrokBuildEditor, UserEntries) {
  const auto doc = formats::TomlDocument::parse(
      "theme = \"dark\"\n[models]\ndefault = \"a\"\nsession_summary = \"a\"\n[model.a]\nx = 1\n[model.b]\nx = 2\n"
      "[empty]\n[[hooks]]\nrun = \"r\"\n[mcp]\nservers = { s = { command = \"s\" } }\n");
  EXPECT_EQ(entry_paths(grokbuild_user_entries(doc, {"a"})),
            (Names{"theme", "models.session_summary", "model.b", "hooks", "mcp.servers"}));
  EXPECT_EQ(entry_paths(grokbuild_user_entries(doc, {})),
            (Names{"theme", "models.session_summary", "model.a", "model.b", "hooks", "mcp.servers"}));
}

TEST(GrokBuildEditor, ProviderOnlyEntries) {
  const std::string own = "[models]\ndefault = \"a\"\nsession_summary = \"b\"\n\n[model.a]\nx = 1\n\n[model.b]\ny = 2\n\n"
                          "[model.c]\nz = 3\n";
  const auto merged = formats::TomlDocument::parse(
      "[models]\ndefault = \"a\"\nsession_summary = \"a\"\n[model.a]\nx = 9\n[model.c]\nz = 3\n");
  const auto entries = grokbuild_provider_only_entries(own, merged, {"a"});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, (formats::TomlKeyPath{"models", "session_summary"}));
  EXPECT_EQ(entries[0].second, "[models]\nsession_summary = \"b\"\n");
  EXPECT_EQ(entries[1].first, (formats::TomlKeyPath{"model", "b"}));
  EXPECT_TRUE(grokbuild_provider_only_entries("[model", merged, {}).empty());
}

class GrokBuildEditorView : public ::testing::Test {
 protected:
  TempHome home;
  std::filesystem::path file = home / ".grok" / "config.toml";
  int asked = 0;

  tools::GrokBuildEditorView view(const json::value& settings, std::optional<std::string> category, Names known) {
    return grokbuild_editor_view(settings, category, [this, known] {
      ++asked;
      return known;
    });
  }
};

TEST_F(GrokBuildEditorView, MergesTheProviderIntoTheLiveFile) {
  write_file(file, "# mine\n[models]\ndefault = \"old\"\n\n[model.old]\nmodel = \"o\"\n\n[model.user]\nmodel = \"u\"\n");
  const std::string own = "[models]\ndefault = \"g\"\n\n[model.g]\n" + std::string(editor_model_body) +
                          "\n[model.extra]\nmodel = \"e\"\n\n[model.user]\nmodel = \"u\"\n";
  auto v = view(editor_settings(own), std::nullopt, {"old"});
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(v.settings_.at("note"), "kept");
  EXPECT_EQ(config_text(v.settings_),
            "# mine\n[models]\ndefault = \"g\"\nsession_summary = \"g\"\n\n[model.user]\nmodel = \"u\"\n\n[model.g]\n" +
                std::string(editor_model_body));
  // The provider's own chosen table is never listed; a table the live file lacks is.
  ASSERT_EQ(v.provider_only_.size(), 1u);
  EXPECT_EQ(v.provider_only_[0].first, (formats::TomlKeyPath{"model", "extra"}));
  EXPECT_EQ(v.provider_only_[0].second, "\n[model.extra]\nmodel = \"e\"\n");
}

TEST_F(GrokBuildEditorView, OfficialShowsTheLiveFileWithoutTheProgramsModel) {
  write_file(file, "theme = \"dark\"\n\n[models]\ndefault = \"g\"\n\n[model.g]\nmodel = \"o\"\n");
  auto v = view(J(R"({"config":""})"), "official", {"g"});
  EXPECT_EQ(config_text(v.settings_), "theme = \"dark\"\n");
  EXPECT_TRUE(v.provider_only_.empty());
}

TEST_F(GrokBuildEditorView, FailingProjectionShowsTheSettingsAsGiven) {
  write_file(file, "models = 3\n");
  const json::value settings =
      editor_settings("[model.a]\nmodel = \"a\"\n[model.b]\nmodel = \"b\"\n");  // two tables, no default
  auto v = view(settings, std::nullopt, {});
  EXPECT_EQ(v.settings_, settings);
  EXPECT_TRUE(v.provider_only_.empty());
  EXPECT_EQ(asked, 0);
}

TEST_F(GrokBuildEditorView, LiveFileErrors) {
  const json::value settings = editor_settings("[model.g]\n" + std::string(editor_model_body));
  write_file(file, "[models\n");
  EXPECT_EQ(error_of([&] { view(settings, std::nullopt, {}); }).key(), "live.parse_error");
  EXPECT_EQ(asked, 0);
  write_file(file, "models = 3\n");
  EXPECT_EQ(error_of([&] { view(settings, std::nullopt, {}); }).key(), "live.shape_error");
}

std::string editor_provider_text(std::string_view name, std::string_view extra = "") {
  return fmt::format("{}[models]\ndefault = \"{}\"\n\n[model.{}]\n{}", extra, name, name, editor_model_body);
}

TEST(GrokBuildEditorSave, EachSideThatIsNotTomlIsNamed) {
  const json::value good = editor_settings(editor_provider_text("a"));
  const json::value bad = editor_settings("[oops");
  struct Case {
    std::optional<json::value> edited;
    json::value stored, base;
    const char* side;
  };
  const Case cases[] = {{good, bad, good, "stored"}, {good, good, bad, "base"}, {bad, good, good, "edited"}};
  for (const Case& c : cases) {
    const AppError e = error_of([&] { save_grokbuild_editor(c.edited, c.stored, c.base, false, formats::ConflictPolicy::Refuse); });
    EXPECT_EQ(e.key(), "provider.grokbuild.editor.invalid_toml") << c.side;
    EXPECT_NE(e.display().find(fmt::format("The Grok Build configuration is not valid TOML ({})", c.side)),
              std::string::npos)
        << e.display();
  }
}

TEST(GrokBuildEditorSave, OfficialStoresTheEditedTextAsItIs) {
  const json::value stored = editor_settings("own = 1\n");
  const json::value edited = editor_settings("# mine\nother = 2\n");
  const GrokBuildEditorSave save = save_grokbuild_editor(edited, stored, stored, true, formats::ConflictPolicy::KeepMine);
  EXPECT_EQ(config_text(save.settings_), "# mine\nother = 2\n");
  EXPECT_EQ(save.settings_.at("note"), J(R"("kept")"));
  EXPECT_EQ(save.edits_.policy, formats::ConflictPolicy::KeepMine);
  EXPECT_EQ(config_text(save_grokbuild_editor(std::nullopt, stored, stored, true, {}).settings_), "");
}

TEST(GrokBuildEditorSave, EditedTextGetsTheStoredModelInPlaceOfItsOwn) {
  const json::value stored = editor_settings(editor_provider_text("a"));
  const json::value edited = editor_settings(editor_provider_text("old", "# top\ntheme = \"dark\"\n"));
  const GrokBuildEditorSave save = save_grokbuild_editor(edited, stored, stored, false, formats::ConflictPolicy::Refuse);
  const std::string text = config_text(save.settings_);
  EXPECT_NE(text.find("# top\ntheme = \"dark\""), std::string::npos) << text;
  EXPECT_NE(text.find("default = \"a\""), std::string::npos) << text;
  EXPECT_NE(text.find("[model.a]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[model.old]"), std::string::npos) << text;
}

TEST(GrokBuildEditorSave, EditsGoFromBaseToStoredOverOwnedEntriesOnly) {
  const json::value stored = editor_settings(editor_provider_text("a", "theme = \"dark\"\n"));
  // Same owned entries: nothing is missing from base and nothing changes.
  const GrokBuildEditorSave same = save_grokbuild_editor(stored, stored, stored, false, formats::ConflictPolicy::Refuse);
  EXPECT_TRUE(same.edits_.changes.empty());

  // Base wrote another model: the stored model is new, the base one goes, the user's theme is not owned.
  const json::value base = editor_settings(editor_provider_text("b", "theme = \"light\"\n"));
  const GrokBuildEditorSave moved = save_grokbuild_editor(stored, stored, base, false, formats::ConflictPolicy::Refuse);
  std::vector<std::string> added, removed;
  for (const auto& change : moved.edits_.changes) {
    const std::string path = formats::toml_key_path_text(change.path);
    EXPECT_NE(path, "theme");
    if (!change.base_text) added.push_back(path);
    if (!change.new_item) removed.push_back(path);
  }
  EXPECT_EQ(added, Names{"model.a"});
  EXPECT_EQ(removed, Names{"model.b"});
}

TEST(GrokBuildImport, StripsMcpServers) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"servers only", "a = 1\n\n[mcp.servers.x]\ncommand = \"x\"\n", "a = 1\n"},
      {"mcp keeps its other keys", "[mcp]\nenabled = true\n\n[mcp.servers.x]\ncommand = \"x\"\n", "[mcp]\nenabled = true\n"},
      {"inline mcp", "mcp = { servers = {}, log = 1 }\nb = 2\n", "mcp = { log = 1 }\nb = 2\n"},
      {"mcp_servers of any kind", "mcp_servers = 5\n[x]\ny = 1\n", "[x]\ny = 1\n"},
      {"only a comment", "# mcp is set up elsewhere\na  =  1\n", "# mcp is set up elsewhere\na  =  1\n"},
      {"mcp that is not a table", "mcp = \"on\"\n", "mcp = \"on\"\n"},
      {"never mentioned", "a = [\n", "a = [\n"},
  };
  for (const Case& c : cases) {
    json::value settings = editor_settings(c.text);
    strip_grokbuild_mcp_servers(settings);
    EXPECT_EQ(config_text(settings), c.want) << c.what;
    EXPECT_EQ(settings.at("note"), "kept");
  }

  json::value broken = editor_settings("[mcp\n");
  AppError e = error_of([&] { strip_grokbuild_mcp_servers(broken); });
  EXPECT_EQ(e.kind(), AppError::Kind::Message);
  EXPECT_TRUE(e.text().starts_with("Invalid Grok Build config.toml: ")) << e.text();

  for (const char* odd : {R"({"config":7})", R"("mcp")", "null"}) {
    json::value settings = J(odd);
    strip_grokbuild_mcp_servers(settings);
    EXPECT_EQ(settings, J(odd));
  }
}

}  // namespace
