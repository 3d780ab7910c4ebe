#include "tools/grokbuild/grokbuild_live.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "formats/live_patch_error.h"
#include "model/provider.h"
#include "support/helpers.h"
#include "support/temp_home.h"
#include "tools/grokbuild/grokbuild_editor.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;

// A complete model table body.
constexpr const char* grok_body =
    "model = \"grok-5\"\nbase_url = \"https://api.example\"\nname = \"Grok\"\napi_key = \"k\"\n"
    "api_backend = \"responses\"\ncontext_window = 256000\n";

json::value grok_settings(std::string_view config) {
  json::object o;
  o.emplace("config", config);
  return o;
}

std::string table_text(std::string_view name, std::string_view body = grok_body) {
  return "[model." + std::string(name) + "]\n" + std::string(body);
}

// The error key of a projection, or the chosen model name.
std::string project_outcome(const json::value& settings, bool official = false) {
  try {
    GrokBuildProjection p = write_grokbuild_live_config(settings, official);
    return p.is_official() ? "Official" : "model " + p.name_;
  } catch (const AppError& e) {
    return e.key();
  }
}

TEST(GrokBuildProjection, ChoosesTheModelTable) {
  struct Case {
    const char* what;
    json::value settings;
    bool official;
    std::string outcome;
  };
  const std::string two = table_text("a") + table_text("b");
  const Case cases[] = {
      {"official needs no config", json::value(nullptr), true, "Official"},
      {"no config", J(R"({"config":1})"), false, "provider.grokbuild.config.missing"},
      {"settings not an object", J("[]"), false, "provider.grokbuild.config.missing"},
      {"not TOML", grok_settings("[models"), false, "provider.grokbuild.config.invalid_toml"},
      {"no model table", grok_settings("[models]\ndefault = \"a\"\n[model]\nx = 1\n"), false,
       "provider.grokbuild.model.missing"},
      {"default names it", grok_settings("[models]\ndefault = \"b\"\n" + two), false, "model b"},
      {"default trimmed", grok_settings("[models]\ndefault = \" b \"\n" + two), false, "model b"},
      {"one table, default elsewhere", grok_settings("[models]\ndefault = \"zz\"\n" + table_text("a")), false, "model a"},
      {"one table, no models", grok_settings(table_text("a")), false, "model a"},
      {"inline model table", grok_settings("model = { a = { model = \"g\", base_url = \"u\", name = \"n\", env_key = \"E\", "
                                           "api_backend = \"r\", context_window = 1 } }\n"),
       false, "model a"},
      {"several, default elsewhere", grok_settings("[models]\ndefault = \"zz\"\n" + two), false,
       "provider.grokbuild.default_model.ambiguous"},
      {"no context window", grok_settings(table_text("a", "model = \"g\"\nbase_url = \"u\"\nname = \"n\"\napi_key = \"k\"\n"
                                                          "api_backend = \"r\"\n")),
       false, "provider.grokbuild.context_window.invalid"},
      {"zero context window", grok_settings(table_text("a", "model = \"g\"\nbase_url = \"u\"\nname = \"n\"\napi_key = \"k\"\n"
                                                            "api_backend = \"r\"\ncontext_window = 0\n")),
       false, "provider.grokbuild.context_window.invalid"},
      {"blank key, no env key", grok_settings(table_text("a", "model = \"g\"\nbase_url = \"u\"\nname = \"n\"\napi_key = \" \"\n"
                                                              "api_backend = \"r\"\ncontext_window = 1\n")),
       false, "provider.grokbuild.credentials.missing"},
  };
  for (const Case& c : cases) EXPECT_EQ(project_outcome(c.settings, c.official), c.outcome) << c.what;

  AppError ambiguous = error_of([&] { write_grokbuild_live_config(grok_settings(two), false); });
  EXPECT_EQ(ambiguous.en(),
            "models.default in this Grok Build configuration does not name a model table and there are several (a, b); "
            "set models.default to the one to use in the editor");
  EXPECT_NE(ambiguous.zh().find("（a、b）"), std::string::npos) << ambiguous.zh();

  AppError bad = error_of([] { write_grokbuild_live_config(grok_settings("x = "), false); });
  EXPECT_TRUE(bad.en().starts_with("Invalid Grok Build config.toml: ")) << bad.en();
  EXPECT_TRUE(bad.zh().starts_with("Grok Build config.toml 格式错误: ")) << bad.zh();
}

TEST(GrokBuildProjection, CopiesTheTableWithoutDecoration) {
  GrokBuildProjection p = write_grokbuild_live_config(
      grok_settings("# top\n[models]\ndefault = \"a\"\n\n# about a\n[model.a]\nmodel = \"grok-5\"   # the id\n"
                    "base_url = \"https://api.example\"\nname = \"Grok\"\nenv_key = \"XAI\"\napi_backend = \"responses\"\n"
                    "context_window = 256000\nheaders = { x = \"1\" }\n"),
      false);
  ASSERT_FALSE(p.is_official());
  EXPECT_EQ(render_grokbuild_minimal_config(p.name_, p.table_),
            "[models]\ndefault = \"a\"\n\n[model.a]\nmodel = \"grok-5\"\nbase_url = \"https://api.example\"\nname = \"Grok\"\n"
            "env_key = \"XAI\"\napi_backend = \"responses\"\ncontext_window = 256000\n\n[model.a.headers]\nx = \"1\"\n");

  std::optional<json::object> contract = grokbuild_route_contract_value(p);
  ASSERT_TRUE(contract);
  EXPECT_EQ(contract->at("table"), "a");
  EXPECT_EQ(std::string(contract->at("toml").as_string()), render_grokbuild_minimal_config("a", p.table_));
  EXPECT_EQ(grokbuild_projection_names(p), std::vector<std::string>{"a"});
  EXPECT_FALSE(grokbuild_route_contract_value(GrokBuildProjection::official()));
  EXPECT_TRUE(grokbuild_projection_names(GrokBuildProjection::official()).empty());
}

TEST(GrokBuildValidation, FirstFailureDecides) {
  struct Case {
    std::string text;
    std::string key;
    std::string en;  // a part of the English text
  };
  const std::string a_full = table_text("a");
  const Case cases[] = {
      {"[[models]]\n", "provider.grokbuild.models.missing", "missing [models]"},
      {"models = 1\n", "provider.grokbuild.models.missing", "missing [models]"},
      {"[models]\n" + a_full, "provider.grokbuild.field.missing", "a valid default field"},
      {"[models]\ndefault = \"  \"\n" + a_full, "provider.grokbuild.field.missing", "a valid default field"},
      {"[models]\ndefault = \"a\"\n", "provider.grokbuild.model.missing", "missing [model.<name>]"},
      {"[models]\ndefault = \" b \"\n" + a_full, "provider.grokbuild.default_model.missing", "missing [model.\"b\"]"},
      {"[models]\ndefault = \"a\"\n[model.a]\nbase_url = \"\"\n", "provider.grokbuild.field.missing", "a valid model field"},
      {"[models]\ndefault = \"a\"\n[model.a]\nmodel = \"g\"\nname = \"n\"\n", "provider.grokbuild.field.missing",
       "a valid base_url field"},
      {"[models]\ndefault = \"a\"\n[model.a]\nmodel = \"g\"\nbase_url = \"u\"\nname = \"n\"\napi_backend = \"r\"\n",
       "provider.grokbuild.credentials.missing", "api_key or env_key"},
      {"[models]\ndefault = \"a\"\n[model.a]\nmodel = \"g\"\nbase_url = \"u\"\nname = \"n\"\nenv_key = \"E\"\n",
       "provider.grokbuild.field.missing", "a valid api_backend field"},
      {"[models]\ndefault = \"a\"\n[model.a]\nmodel = \"g\"\nbase_url = \"u\"\nname = \"n\"\nenv_key = \"E\"\n"
       "api_backend = \"r\"\ncontext_window = \"8\"\n",
       "provider.grokbuild.context_window.invalid", "positive integer"},
  };
  for (const Case& c : cases) {
    AppError e = error_of([&] { validate_grokbuild_config(c.text); });
    EXPECT_EQ(e.key(), c.key) << c.text;
    EXPECT_NE(e.en().find(c.en), std::string::npos) << e.en();
  }
  EXPECT_NO_THROW(validate_grokbuild_config("[models]\ndefault = \"a\"\n" + a_full));
}

TEST(GrokBuildProjection, ModelNamesOfProviders) {
  const std::string broken = "[models]\ndefault = \" b \"\n[model.a]\nmodel = \"g\"\n";
  EXPECT_EQ(grokbuild_provider_model_name(grok_settings(table_text("a"))), "a");
  EXPECT_EQ(grokbuild_provider_model_name(grok_settings(broken)), " b ");  // as written
  EXPECT_EQ(grokbuild_provider_model_name(grok_settings("[models]\ndefault = 3\n")), std::nullopt);
  EXPECT_EQ(grokbuild_provider_model_name(grok_settings("[models")), std::nullopt);
  EXPECT_EQ(grokbuild_provider_model_name(J("{}")), std::nullopt);

  model::Provider current;
  current.settings_config_ = grok_settings(table_text("a"));
  using Names = std::vector<std::string>;
  EXPECT_EQ(grokbuild_known_model_names(Names{"x", "y"}, &current), (Names{"x", "y"}));
  EXPECT_EQ(grokbuild_known_model_names(Names{}, &current), Names{});
  EXPECT_EQ(grokbuild_known_model_names(std::nullopt, nullptr), Names{});
  EXPECT_EQ(grokbuild_known_model_names(std::nullopt, &current), Names{"a"});
  current.settings_config_ = grok_settings(broken);
  EXPECT_EQ(grokbuild_known_model_names(std::nullopt, &current), Names{"b"});  // trimmed
  current.settings_config_ = grok_settings("[models]\ndefault = \"  \"\n");
  EXPECT_EQ(grokbuild_known_model_names(std::nullopt, &current), Names{});
  current.settings_config_ = grok_settings(table_text("a"));
  current.category_ = "official";
  EXPECT_EQ(grokbuild_known_model_names(std::nullopt, &current), Names{});
}

class GrokBuildMerge : public ::testing::Test {
 protected:
  GrokBuildProjection projection_of(std::string_view name, std::string_view body = grok_body) {
    return write_grokbuild_live_config(grok_settings(table_text(name, body)), false);
  }
  std::string merge(const GrokBuildProjection& projection, const std::optional<std::string>& live,
                    const std::vector<std::string>& known = {}) {
    return grokbuild_live_text_edit(grokbuild_live_plan(projection, known, grokbuild_proxy_placeholder), "config.toml", live);
  }
};

TEST_F(GrokBuildMerge, NewFile) {
  EXPECT_EQ(merge(projection_of("g"), std::nullopt),
            "[models]\ndefault = \"g\"\nsession_summary = \"g\"\n\n" + table_text("g"));
  EXPECT_EQ(merge(GrokBuildProjection::official(), std::nullopt), "");
}

TEST_F(GrokBuildMerge, ReplacesTheProgramsTablesAndKeepsTheUsers) {
  const std::string live =
      "# my grok setup\ntheme = \"dark\"\n\n[models]\ndefault = \"old\" # picked by me\nsession_summary = \"old\"\n\n"
      "# my own model\n[model.mine]\nmodel = \"m\"\napi_key = \"mine\"\n\n[model.old]\nmodel = \"o\"\n\n"
      "[model.routed]\nmodel = \"r\"\napi_key = \"PROXY_MANAGED\"\n\n[mcp_servers.x]\ncommand = \"x\"\n";
  EXPECT_EQ(merge(projection_of("new"), live, {"old"}),
            "# my grok setup\ntheme = \"dark\"\n\n[models]\ndefault = \"new\" # picked by me\nsession_summary = \"new\"\n\n"
            "# my own model\n[model.mine]\nmodel = \"m\"\napi_key = \"mine\"\n\n" + table_text("new") +
                "\n[mcp_servers.x]\ncommand = \"x\"\n");

  // A summary model of the user's own stays; one that named a removed table follows.
  const std::string summary_mine = "[models]\ndefault = \"old\"\nsession_summary = \"mine\"\n\n[model.mine]\nx = 1\n";
  EXPECT_EQ(merge(projection_of("new"), summary_mine, {"old"}),
            "[models]\ndefault = \"new\"\nsession_summary = \"mine\"\n\n[model.mine]\nx = 1\n\n" + table_text("new"));
  const std::string summary_routed =
      "[models]\nsession_summary = \"r\"\n\n[model.r]\napi_key = \"PROXY_MANAGED\"\n";
  EXPECT_EQ(merge(projection_of("new"), summary_routed),
            "[models]\nsession_summary = \"new\"\ndefault = \"new\"\n\n" + table_text("new"));
}

TEST_F(GrokBuildMerge, RewrittenTableKeepsItsCommentAndPlace) {
  const std::string live =
      "[models]\ndefault = \"g\"\nsession_summary = \" g \"\n\n# the program's model\n[model.g]\nmodel = \"stale\"\n"
      "extra = true\n\n[model.user]\nmodel = \"u\"\n";
  EXPECT_EQ(merge(projection_of("g"), live, {"g"}),
            "[models]\ndefault = \"g\"\nsession_summary = \"g\"\n\n# the program's model\n" + table_text("g") +
                "\n[model.user]\nmodel = \"u\"\n");
  // Merging the same projection again changes nothing.
  const std::string once = merge(projection_of("g"), live, {"g"});
  EXPECT_EQ(merge(projection_of("g"), once, {"g"}), once);
}

TEST_F(GrokBuildMerge, OfficialRemovesWhatTheProgramWrote) {
  const std::string live =
      "theme = \"dark\"\n\n[models]\ndefault = \"g\"\nsession_summary = \"g\"\n\n[model.g]\nmodel = \"x\"\n\n"
      "[model.routed]\napi_key = \"PROXY_MANAGED\"\n";
  EXPECT_EQ(merge(GrokBuildProjection::official(), live, {"g"}), "theme = \"dark\"\n");

  const std::string keeps_user =
      "[models]\ndefault = \"g\"\nsession_summary = \"mine\"\n\n[model.g]\nmodel = \"x\"\n\n[model.mine]\nmodel = \"m\"\n";
  EXPECT_EQ(merge(GrokBuildProjection::official(), keeps_user, {"g"}),
            "[models]\nsession_summary = \"mine\"\n\n[model.mine]\nmodel = \"m\"\n");
}

TEST_F(GrokBuildMerge, ShapeAndParseErrors) {
  struct Case {
    const char* live;
    formats::LivePatchError::Kind kind;
    std::vector<std::string> key_path;
  };
  const Case cases[] = {
      {"models = 3\n", formats::LivePatchError::Kind::Shape, {"models"}},
      {"model = \"x\"\n", formats::LivePatchError::Kind::Shape, {"model"}},
      {"[models\n", formats::LivePatchError::Kind::Parse, {}},
  };
  for (const Case& c : cases) {
    for (const GrokBuildProjection& p : {projection_of("g"), GrokBuildProjection::official()}) {
      try {
        merge(p, std::string(c.live));
        ADD_FAILURE() << c.live;
      } catch (const formats::LivePatchError& e) {
        EXPECT_EQ(e.kind(), c.kind) << c.live;
        EXPECT_EQ(e.key_path(), c.key_path) << c.live;
        EXPECT_EQ(e.path(), "config.toml");
      }
    }
  }
  try {
    merge(projection_of("g"), std::string("models = 3\n"));
  } catch (const formats::LivePatchError& e) {
    EXPECT_EQ(e.into_app_error().key(), "live.shape_error");
  }
}

TEST_F(GrokBuildMerge, RoutedSettingsPointTheTableAtTheProxy) {
  const GrokBuildProjection routed =
      grokbuild_routed_settings(projection_of("g"), "http://127.0.0.1:15721/v1", "PROXY_MANAGED");
  EXPECT_EQ(routed.name_, "g");
  EXPECT_EQ(merge(routed, std::nullopt),
            "[models]\ndefault = \"g\"\nsession_summary = \"g\"\n\n[model.g]\nmodel = \"grok-5\"\n"
            "base_url = \"http://127.0.0.1:15721/v1\"\nname = \"Grok\"\napi_key = \"PROXY_MANAGED\"\n"
            "api_backend = \"responses\"\ncontext_window = 256000\n");
  // a table with env_key only gains the key; the routed table is recognised by its placeholder later
  const GrokBuildProjection env_only = grokbuild_routed_settings(
      projection_of("e", "model = \"m\"\nbase_url = \"https://x\"\nname = \"E\"\nenv_key = \"XAI\"\n"
                         "api_backend = \"chat\"\ncontext_window = 1\n"),
      "http://p", "PROXY_MANAGED");
  EXPECT_EQ(merge(projection_of("g"), merge(env_only, std::nullopt)), merge(projection_of("g"), std::nullopt));

  EXPECT_EQ(error_of([] { grokbuild_routed_settings(GrokBuildProjection::official(), "http://p", "k"); }).key(),
            "provider.grokbuild.proxy.official");
  for (std::string_view bad : {std::string_view("k\nx"), std::string_view("k\r"), std::string_view("k\0x", 3)}) {
    EXPECT_EQ(error_of([&] { grokbuild_routed_settings(projection_of("g"), "http://p", bad); }).kind(),
              AppError::Kind::InvalidInput);
    EXPECT_EQ(error_of([&] { grokbuild_routed_settings(projection_of("g"), bad, "k"); }).kind(),
              AppError::Kind::InvalidInput);
  }
}

// The editor's edits of config.toml go in before the model table, under the editor's conflict policy.
TEST_F(GrokBuildMerge, EditorEditsComeFirstUnderTheirPolicy) {
  auto entries = [](std::string_view text) {
    return grokbuild_user_entries(formats::TomlDocument::parse(text), {});
  };
  auto edits_with = [&](formats::ConflictPolicy policy) {
    return formats::build_toml_editor_diff(entries("theme = \"dark\"\n"), entries("theme = \"light\"\n"), policy);
  };
  const GrokBuildLivePlan plan = grokbuild_live_plan(projection_of("g"), {}, grokbuild_proxy_placeholder);

  EXPECT_EQ(grokbuild_config_text_edit(plan, edits_with(formats::ConflictPolicy::Refuse), "config.toml",
                                       std::string("theme = \"dark\"\n")),
            "theme = \"light\"\n" + merge(projection_of("g"), std::nullopt).insert(0, "\n"));
  // without a plan only the edits are made
  EXPECT_EQ(grokbuild_config_text_edit(std::nullopt, edits_with(formats::ConflictPolicy::Refuse), "config.toml",
                                       std::string("theme = \"dark\"\n")),
            "theme = \"light\"\n");

  // the file changed under the editor: refused, or settled by the policy
  const std::string changed = "theme = \"blue\"\n";
  try {
    grokbuild_config_text_edit(plan, edits_with(formats::ConflictPolicy::Refuse), "config.toml", changed);
    ADD_FAILURE() << "conflict not reported";
  } catch (const formats::LivePatchError& e) {
    EXPECT_EQ(e.kind(), formats::LivePatchError::Kind::EditConflict);
    EXPECT_NE(e.into_app_error().display().find("theme"), std::string::npos);
  }
  EXPECT_EQ(grokbuild_config_text_edit(std::nullopt, edits_with(formats::ConflictPolicy::KeepTheirs), "config.toml", changed),
            changed);
  EXPECT_EQ(grokbuild_config_text_edit(std::nullopt, edits_with(formats::ConflictPolicy::KeepMine), "config.toml", changed),
            "theme = \"light\"\n");
}

}  // namespace

namespace {

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(GrokBuildLiveRead, PlainConfigNamesNoModels) {
  EXPECT_TRUE(tools::grokbuild_config_is_plain(""));
  EXPECT_TRUE(tools::grokbuild_config_is_plain("# only a comment\n[ui]\ntheme = \"dark\"\n"));
  EXPECT_FALSE(tools::grokbuild_config_is_plain("model = \"grok\"\n"));
  EXPECT_FALSE(tools::grokbuild_config_is_plain("[models]\ndefault = \"a\"\n"));
  EXPECT_FALSE(tools::grokbuild_config_is_plain("[broken"));
}

TEST(GrokBuildLiveRead, FileComesBackByteForByteAfterTheTomlCheck) {
  vellmar::testing::TempHome home;
  const auto path = home / ".grok" / "config.toml";
  EXPECT_EQ(error_of([] { tools::read_grokbuild_live_config(); }).key(), "grokbuild.config.missing");

  for (std::string_view text : {"", "\n\n  \n", "# mine\r\n[models]\r\ndefault = \"a\"  # pick\r\n"}) {
    write_bytes(path, text);
    EXPECT_EQ(tools::read_grokbuild_live_config(), J(json::to_compact(json::object{{"config", text}}))) << text;
  }
  write_bytes(path, "[models\nkey = 1\n");
  AppError broken = error_of([] { tools::read_grokbuild_live_config(); });
  EXPECT_EQ(broken.key(), "provider.grokbuild.config.invalid_toml");
  EXPECT_NE(broken.display().find("line 1"), std::string::npos) << broken.display();

  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  EXPECT_EQ(error_of([] { tools::read_grokbuild_live_config(); }).kind(), AppError::Kind::Io);
}

}  // namespace
