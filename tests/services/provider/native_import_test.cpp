#include "services/provider/native_import.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "formats/json_patch.h"
#include "model/provider.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "tools/hermes/hermes_config.h"
#include "tools/openclaw/openclaw_config.h"
#include "tools/opencode/opencode_config.h"
#include "tools/opencode/opencode_dirs.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;
using vellmar::testing::LogCapture;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class NativeImport : public ::testing::Test {
 protected:
  NativeImport() { settings::reset_settings_store_for_tests(); }
  ~NativeImport() override { settings::reset_settings_store_for_tests(); }

  TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table{db};

  model::Provider stored(AppType app, std::string_view id) {
    auto p = table.get_provider_by_id(id, app);
    EXPECT_TRUE(p) << id;
    return p.value_or(model::Provider{});
  }
  std::optional<model::OpenCodeConfigFormat> format_of(std::string_view id) {
    model::Provider p = stored(AppType::OpenCode, id);
    return p.meta_ ? p.meta_->opencode_config_format_ : std::nullopt;
  }
};

TEST_F(NativeImport, OpenCodeInsertsThenOnlyUpdatesWhatChanged) {
  EXPECT_EQ(import_opencode_live_providers(db), 0u);  // no file at all
  EXPECT_TRUE(table.list_provider_ids(AppType::OpenCode).empty());

  sfs::path path = tools::get_opencode_config_dir() / "opencode.json";
  write_file(path, R"({
    "provider": {"legacy": {"npm": "x", "name": "Legacy"}, "broken": {"npm": 5}, "was2": {"npm": "y"}},
    "providers": {"native": {"package": "p"}}
  })");
  LogCapture logs;
  EXPECT_EQ(import_opencode_live_providers(db), 3u);
  EXPECT_TRUE(logs.has_warning_containing("Failed to parse provider 'broken'"));
  EXPECT_EQ(stored(AppType::OpenCode, "legacy").name_, "Legacy");
  EXPECT_EQ(format_of("legacy"), std::nullopt);
  EXPECT_EQ(stored(AppType::OpenCode, "native").name_, "native");
  EXPECT_EQ(format_of("native"), model::OpenCodeConfigFormat::V2);
  model::Provider legacy = stored(AppType::OpenCode, "legacy");
  ASSERT_TRUE(legacy.meta_);
  EXPECT_EQ(legacy.meta_->live_config_managed_, true);
  EXPECT_EQ(legacy.settings_config_, J(R"({"npm": "x", "name": "Legacy"})"));

  // Nothing changed: nothing counted.
  EXPECT_EQ(import_opencode_live_providers(db), 0u);

  // Stored as native while the file now holds it in the legacy form: the format goes.
  model::Provider was2 = stored(AppType::OpenCode, "was2");
  was2.meta_->opencode_config_format_ = model::OpenCodeConfigFormat::V2;
  table.save_provider(AppType::OpenCode, was2);
  // A provider gone from the file stays in the table.
  write_file(path, R"({"provider": {"was2": {"npm": "y"}}})");
  EXPECT_EQ(import_opencode_live_providers(db), 1u);
  EXPECT_EQ(format_of("was2"), std::nullopt);
  EXPECT_EQ(table.list_provider_ids(AppType::OpenCode).size(), 3u);
}

TEST_F(NativeImport, OpenClawNamesByFirstModelAndSkipsEmptyOnes) {
  write_file(tools::get_openclaw_config_path(), R"({models: {providers: {
    named: {models: [{id: "m", name: "Model M"}]},
    plain: {models: [{id: "m"}], headers: {}, extra: true},
    empty: {baseUrl: "https://e"},
  }}})");
  LogCapture logs;
  EXPECT_EQ(import_openclaw_live_providers(db), 2u);
  EXPECT_EQ(stored(AppType::OpenClaw, "named").name_, "Model M");
  model::Provider plain = stored(AppType::OpenClaw, "plain");
  EXPECT_EQ(plain.name_, "plain");
  EXPECT_EQ(json::to_compact(plain.settings_config_), R"({"models":[{"id":"m"}],"extra":true})");
  EXPECT_TRUE(logs.has_warning_containing("Skipping OpenClaw provider 'empty': no models defined"));
  EXPECT_EQ(import_openclaw_live_providers(db), 0u);
}

TEST_F(NativeImport, HermesSkipsBlankNamesAndUnchangedSettings) {
  write_file(tools::get_hermes_config_path(),
             "custom_providers:\n- name: '  '\n  base_url: https://blank\n- name: h\n  base_url: https://h\n");
  LogCapture logs;
  EXPECT_EQ(import_hermes_live_providers(db), 1u);
  EXPECT_TRUE(logs.has_warning_containing("Skipping Hermes provider with empty name"));
  EXPECT_EQ(stored(AppType::Hermes, "h").settings_config_,
            J(R"({"name": "h", "base_url": "https://h", "_zq_source": "custom_providers"})"));
  EXPECT_EQ(import_hermes_live_providers(db), 0u);
  write_file(tools::get_hermes_config_path(), "custom_providers:\n- name: h\n  base_url: https://h2\n");
  EXPECT_EQ(import_hermes_live_providers(db), 1u);
  EXPECT_EQ(stored(AppType::Hermes, "h").settings_config_.at("base_url"), "https://h2");
}

TEST(ZCodeMerge, FileVersionLaidOverTheStoredSettings) {
  struct Case {
    const char* stored;
    const char* fragment;
    const char* merged;
  } cases[] = {
      // Own options survive a changed baseURL; a model gone from the file goes.
      {R"({"name": "Z", "options": {"baseURL": "a", "mine": 1}, "models": {"m1": {"x": 1, "y": 2}, "m2": {}}, "keep": 0})",
       R"({"options": {"baseURL": "b"}, "models": {"m1": {"y": 3}}})",
       R"({"name": "Z", "options": {"baseURL": "b", "mine": 1}, "models": {"m1": {"x": 1, "y": 3}}, "keep": 0})"},
      {R"({"models": {"m": 1}, "options": 2})", R"({"models": {"m": {"a": 1}}, "options": {"b": 1}})",
       R"({"models": {"m": {"a": 1}}, "options": {"b": 1}})"},
      {R"("old")", R"({"a": 1})", R"({"a": 1})"},
      {R"({"a": 1})", R"([1])", R"([1])"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(formats::json_values_equal(zcode_merge_settings(J(c.stored), J(c.fragment)), J(c.merged)))
        << c.stored << " + " << c.fragment;
}

TEST_F(NativeImport, ZCodeSkipsManagedIdsAndMergesUpdates) {
  std::vector<ZCodeLiveEntry> entries = {{"own", J(R"({"name": "Own", "options": {"baseURL": "a"}})")},
                                         {"builtin", J(R"({"name": "B"})")}};
  EXPECT_EQ(import_zcode_provider_entries(db, entries, {"builtin"}), 1u);
  EXPECT_EQ(stored(AppType::ZCode, "own").name_, "Own");
  EXPECT_FALSE(table.get_provider_by_id("builtin", AppType::ZCode));

  model::Provider own = stored(AppType::ZCode, "own");
  own.settings_config_.as_object()["options"].as_object()["extra"] = 1;
  table.save_provider(AppType::ZCode, own);
  EXPECT_EQ(import_zcode_provider_entries(db, entries, {"builtin"}), 0u);  // the merge changes nothing
  entries[0].fragment = J(R"({"name": "Own", "options": {"baseURL": "b"}})");
  EXPECT_EQ(import_zcode_provider_entries(db, entries, {"builtin"}), 1u);
  EXPECT_EQ(stored(AppType::ZCode, "own").settings_config_.at("options"), J(R"({"baseURL": "b", "extra": 1})"));
}

}  // namespace
