#include "services/provider/provider_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "services/provider/omo_variant_config.h"
#include "services/provider/provider_list.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/codebuddy/codebuddy_models.h"
#include "tools/dsh/dsh_config.h"
#include "tools/mcode/mcode_config.h"
#include "tools/workbuddy/workbuddy_models.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;
using vellmar::testing::read_file;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class NativeCatalogueChecks : public ::testing::Test {
 protected:
  NativeCatalogueChecks() { settings::reset_settings_store_for_tests(); }
  ~NativeCatalogueChecks() override { settings::reset_settings_store_for_tests(); }

  TempHome home;
  ScopedEnv dsh{"DSH_HOME", nullptr};
  ScopedEnv mcode_a{"VOZIRID_DATA_DIR", nullptr};
  ScopedEnv mcode_b{"VARUD_DATA_DIR", nullptr};
  ScopedEnv codebuddy{"CODEBUDDY_CONFIG_DIR", nullptr};
  ScopedEnv workbuddy{"WORKBUDDY_CONFIG_DIR", nullptr};
};

std::string dsh_profile_with(std::string_view provider_id) {
  return "- id: llm-pi-ai\n  config:\n    providers:\n      " + std::string(provider_id) +
         ":\n        displayName: X\n";
}

TEST_F(NativeCatalogueChecks, DshProfilesThatCountAndTheirErrors) {
  // web and desktop are searched even when absent; a missing headless profile is not.
  EXPECT_FALSE(native_catalogue_has_provider(AppType::Dsh, "relay"));
  write_file(tools::dsh_profile_patch_path("desktop"), dsh_profile_with("relay"));
  EXPECT_TRUE(native_catalogue_has_provider(AppType::Dsh, "relay"));
  EXPECT_FALSE(native_catalogue_has_provider(AppType::Dsh, "other"));
  write_file(tools::dsh_profile_patch_path("acp"), "- id: llm-pi-ai\n  config:\n    providers:\n      other: {}\n");
  EXPECT_TRUE(native_catalogue_has_provider(AppType::Dsh, "other"));
  // Other plug-ins' providers and a "providers" that is no mapping define nothing.
  write_file(tools::dsh_profile_patch_path("acp"),
             "- id: other-plugin\n  config:\n    providers:\n      other: {}\n"
             "- id: llm-pi-ai\n  config:\n    providers: [other]\n");
  EXPECT_FALSE(native_catalogue_has_provider(AppType::Dsh, "other"));

  // A broken profile stops the search and names its file.
  write_file(tools::dsh_profile_patch_path("web"), "- id: [unclosed\n");
  AppError e = error_of([] { native_catalogue_has_provider(AppType::Dsh, "relay"); });
  EXPECT_EQ(e.kind(), AppError::Kind::Config);
  EXPECT_EQ(e.text().rfind("Invalid DeepSeek Harness profile YAML", 0), 0u) << e.text();
  EXPECT_TRUE(e.text().ends_with(" (" + tools::dsh_profile_patch_path("web").string() + ")")) << e.text();
}

TEST_F(NativeCatalogueChecks, McodeCatalogueKeepsFileOrderAndLeavesAccountProvidersOut) {
  sfs::path path = tools::get_mcode_config_path();
  EXPECT_TRUE(tools::mcode_read_providers().empty());  // no file
  EXPECT_FALSE(native_catalogue_has_provider(AppType::MCode, "zeta"));

  write_file(path,
             "custom_provider:\n"
             "  zeta: {name: Z}\n"
             "  owned: {kind: oauth}\n"
             "  alpha: {kind: custom, name: A}\n"
             "  plain: 5\n");
  EXPECT_EQ(json::to_compact(tools::mcode_read_providers()),
            R"({"zeta":{"name":"Z"},"alpha":{"kind":"custom","name":"A"},"plain":5})");
  // MCode's own account provider is not listed, but its key is taken.
  EXPECT_TRUE(native_catalogue_has_provider(AppType::MCode, "owned"));
  AppError taken = error_of([] {
    tools::mcode_add_provider("owned", J(R"({"options":{"baseURL":"https://a.example","apiKey":"k"},"models":{"m":{}}})"));
  });
  EXPECT_EQ(taken.text(), "MCode provider key 'owned' already exists");

  struct Case {
    const char* text;
    const char* error;  // null: an empty catalogue
  };
  const Case cases[] = {
      {"custom_provider: null\n", nullptr},
      {"", nullptr},
      {"custom_provider: [a, b]\n", "Invalid MCode custom_provider configuration"},
      {"custom_provider:\n  [a]: {}\n", "Invalid MCode custom_provider configuration"},
      {"- a\n- b\n", "MCode configuration must be a mapping"},
      {"a: [unclosed\n", "Invalid MCode YAML configuration"},
  };
  for (const Case& c : cases) {
    write_file(path, c.text);
    if (c.error) {
      AppError e = error_of([] { tools::mcode_read_providers(); });
      EXPECT_EQ(e.kind(), AppError::Kind::Config) << c.text;
      EXPECT_EQ(e.text(), c.error) << c.text;
    } else {
      EXPECT_TRUE(tools::mcode_read_providers().empty()) << c.text;
    }
  }
}

TEST_F(NativeCatalogueChecks, AddsRefuseKeysTheToolAlreadyHolds) {
  const char* model = R"({"url":"https://a.example/v1","name":"M"})";
  EXPECT_FALSE(native_catalogue_has_provider(AppType::CodeBuddy, "m1"));
  // A refused check writes nothing.
  EXPECT_THROW(tools::codebuddy_add_provider(" m1", J(model)), AppError);
  EXPECT_FALSE(sfs::exists(tools::get_codebuddy_models_path()));
  tools::codebuddy_add_provider("m1", J(model));
  EXPECT_TRUE(native_catalogue_has_provider(AppType::CodeBuddy, "m1"));
  AppError e = error_of([&] { tools::codebuddy_add_provider("m1", J(model)); });
  EXPECT_EQ(e.text(), "CodeBuddy model 'm1' already exists");

  // The dispatcher runs the application's own check and lets the others pass.
  EXPECT_EQ(error_of([] { validate_native_catalogue_provider(AppType::CodeBuddy, "m", J("[]")); }).text(),
            "CodeBuddy model configuration must be a JSON object");
  EXPECT_EQ(error_of([] { validate_native_catalogue_provider(AppType::Dsh, "Bad", J("{}")); }).kind(),
            AppError::Kind::InvalidInput);
  EXPECT_EQ(error_of([] { validate_native_catalogue_provider(AppType::MCode, "a.b", J("{}")); }).kind(),
            AppError::Kind::InvalidInput);
  EXPECT_NO_THROW(validate_native_catalogue_provider(AppType::Claude, "", J("[]")));
}

TEST_F(NativeCatalogueChecks, WorkbuddyRemovalWithoutFileIsDone) {
  EXPECT_NO_THROW(workbuddy_remove_provider("card"));
  EXPECT_FALSE(sfs::exists(tools::get_workbuddy_models_path()));
  // A path component that is a file counts as no file too.
  write_file(home / "plainfile", "x");
  ScopedEnv blocked{"WORKBUDDY_CONFIG_DIR", (home / "plainfile").c_str()};
  EXPECT_NO_THROW(workbuddy_remove_provider("card"));
}

TEST_F(NativeCatalogueChecks, LiveImportAtStartOnlyForEmptySwitchAppsAndCopilot) {
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table(db);
  EXPECT_FALSE(should_import_live_providers(db, AppType::OpenCode));
  EXPECT_FALSE(should_import_live_providers(db, AppType::Kimi));
  EXPECT_TRUE(should_import_live_providers(db, AppType::Copilot));
  EXPECT_TRUE(should_import_live_providers(db, AppType::Gemini));

  model::Provider p;
  p.id_ = "c1";
  p.name_ = "c1";
  p.settings_config_ = json::object();
  table.save_provider(AppType::Copilot, p);
  EXPECT_FALSE(should_import_live_providers(db, AppType::Copilot));
}

class RecordingOmoWriter : public OmoConfigWriter {
 public:
  struct Call {
    std::string_view category;
    std::optional<tools::OmoProviderParts> parts;
  };
  std::vector<Call> calls;
  void write(const tools::OmoVariant& variant, const std::optional<tools::OmoProviderParts>& parts) override {
    calls.push_back({variant.category, parts});
  }
  void disable(const tools::OmoVariant&) override {}
};

TEST_F(NativeCatalogueChecks, OmoVariantPartsGoToTheWriter) {
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table(db);
  RecordingOmoWriter writer;

  omo_write_variant_config(db, writer, tools::OMO_STANDARD);  // no current provider
  ASSERT_EQ(writer.calls.size(), 1u);
  EXPECT_EQ(writer.calls[0].category, "omo");
  EXPECT_EQ(writer.calls[0].parts, std::nullopt);

  model::Provider slim;
  slim.id_ = "omo-slim-1";
  slim.name_ = "Slim";
  slim.category_ = "omo-slim";
  slim.settings_config_ = J(R"({"agents":{"a":1},"categories":{"c":2},"otherFields":{"x":3},"more":4})");
  table.save_provider(AppType::OpenCode, slim);
  table.set_current_in_category(AppType::OpenCode, "omo-slim-1", "omo-slim");
  omo_write_variant_config(db, writer, tools::OMO_SLIM);
  ASSERT_EQ(writer.calls.size(), 2u);
  ASSERT_TRUE(writer.calls[1].parts);
  EXPECT_EQ(writer.calls[1].parts->agents, J(R"({"a":1})"));
  EXPECT_EQ(writer.calls[1].parts->categories, std::nullopt);  // the slim variant has none
  EXPECT_EQ(writer.calls[1].parts->other_fields, J(R"({"x":3})"));

  // The full variant carries categories; settings that are no object give no parts at all.
  model::Provider odd = slim;
  omo_write_provider_config(writer, odd, tools::OMO_STANDARD);
  EXPECT_EQ(writer.calls[2].parts->categories, J(R"({"c":2})"));
  odd.settings_config_ = J("[1]");
  omo_write_provider_config(writer, odd, tools::OMO_STANDARD);
  EXPECT_EQ(writer.calls[3].parts, tools::OmoProviderParts{});
  EXPECT_EQ(tools::omo_variant_for_category("omo-slim"), &tools::OMO_SLIM);
  EXPECT_EQ(tools::omo_variant_for_category("custom"), nullptr);
}

}  // namespace
