// The Grok Build direct write through the journal: what it records as owned, the editor's edits of
// config.toml, against real files in a temporary home.
#include "services/direct/grokbuild_live.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "mode/state.h"
#include "model/provider.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/temp_home.h"
#include "tools/grokbuild/grokbuild_dirs.h"
#include "tools/grokbuild/grokbuild_editor.h"

namespace {

using namespace vellmar;
using vellmar::testing::read_file;
using vellmar::testing::write_file;

std::string gbl_table(std::string_view name) {
  return "[model." + std::string(name) + "]\nmodel = \"grok-" + std::string(name) +
         "\"\nbase_url = \"https://api.example\"\nname = \"G\"\napi_key = \"k\"\napi_backend = \"responses\"\n"
         "context_window = 1000\n";
}

model::Provider gbl_provider(std::string id, bool official = false) {
  model::Provider p;
  p.id_ = id;
  p.name_ = id;
  json::object settings;
  if (official) {
    p.category_ = "official";
  } else {
    settings["config"] = "[models]\ndefault = \"" + id + "\"\n\n" + gbl_table(id);
  }
  p.settings_config_ = std::move(settings);
  return p;
}

formats::TomlEditorDiff gbl_theme_edit(formats::ConflictPolicy policy) {
  auto entries = [](std::string_view text) {
    return tools::grokbuild_user_entries(formats::TomlDocument::parse(text), {});
  };
  return formats::build_toml_editor_diff(entries("theme = \"dark\"\n"), entries("theme = \"light\"\n"), policy);
}

class GrokBuildDirectWrite : public ::testing::Test {
 protected:
  GrokBuildDirectWrite() {
    settings::reset_settings_store_for_tests();
    for (const char* id : {"a", "b"}) table.save_provider(model::AppType::GrokBuild, gbl_provider(id));
    table.save_provider(model::AppType::GrokBuild, gbl_provider("off", true));
  }
  ~GrokBuildDirectWrite() override { settings::reset_settings_store_for_tests(); }

  std::vector<std::string> recorded() {
    std::optional<mode::Written> w = mode::read_written_record(paths::app_data_dir(), "grokbuild");
    return w ? w->tables_ : std::vector<std::string>{"<none>"};
  }

  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table{db};
  std::filesystem::path config = tools::get_grokbuild_config_dir() / "config.toml";
};

// The model ids a write recorded decide what the next one removes, even when the caller names no previous
// provider; an official switch removes them all and records none.
TEST_F(GrokBuildDirectWrite, RecordedModelIdsAreWhatTheNextWriteRemoves) {
  write_file(config, "theme = \"dark\"\n\n[model.mine]\nmodel = \"m\"\n");
  services::direct::grokbuild_apply_provider_live(db, nullptr, gbl_provider("a"), "a");
  EXPECT_EQ(recorded(), std::vector<std::string>{"a"});
  EXPECT_EQ(database::get_effective_current_provider(db, model::AppType::GrokBuild), "a");

  services::direct::grokbuild_apply_provider_live(db, nullptr, gbl_provider("b"), "b");
  EXPECT_EQ(recorded(), std::vector<std::string>{"b"});
  const std::string after_b = read_file(config);
  EXPECT_EQ(after_b.find("[model.a]"), std::string::npos) << after_b;
  EXPECT_NE(after_b.find("[model.b]"), std::string::npos);
  EXPECT_NE(after_b.find("[model.mine]"), std::string::npos);

  services::direct::grokbuild_apply_provider_live(db, nullptr, gbl_provider("off", true), "off");
  EXPECT_EQ(read_file(config), "theme = \"dark\"\n\n[model.mine]\nmodel = \"m\"\n");
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(mode_of(config), 0600u);
}

TEST_F(GrokBuildDirectWrite, EditorEditsGoInWithTheProviderOrAlone) {
  write_file(config, "theme = \"dark\"\n");
  services::direct::grokbuild_apply_provider_live(db, nullptr, gbl_provider("a"), std::nullopt, std::nullopt,
                                                  gbl_theme_edit(formats::ConflictPolicy::Refuse));
  std::string text = read_file(config);
  EXPECT_TRUE(text.starts_with("theme = \"light\"\n")) << text;
  EXPECT_NE(text.find("[model.a]"), std::string::npos);
  // an "apply" makes nothing current
  EXPECT_EQ(database::get_effective_current_provider(db, model::AppType::GrokBuild), std::nullopt);

  // the file changed under the editor: refused under "refuse", nothing written
  write_file(config, "theme = \"blue\"\n");
  const AppError conflict = error_of([&] {
    services::direct::grokbuild_apply_provider_live(db, nullptr, gbl_provider("b"), "b", std::nullopt,
                                                    gbl_theme_edit(formats::ConflictPolicy::Refuse));
  });
  EXPECT_NE(conflict.display().find("theme"), std::string::npos) << conflict.display();
  EXPECT_EQ(read_file(config), "theme = \"blue\"\n");
  EXPECT_EQ(recorded(), std::vector<std::string>{"a"});

  // edits alone touch nothing else, and no edits touch nothing at all
  write_file(config, "theme = \"dark\"\n\n[model.a]\nmodel = \"x\"\n");
  services::direct::grokbuild_apply_config_edits(db, gbl_theme_edit(formats::ConflictPolicy::Refuse));
  EXPECT_EQ(read_file(config), "theme = \"light\"\n\n[model.a]\nmodel = \"x\"\n");
  EXPECT_EQ(recorded(), std::vector<std::string>{"a"});
  EXPECT_TRUE(services::direct::grokbuild_apply_config_edits(db, formats::TomlEditorDiff{}).written_.empty());
}

}  // namespace
