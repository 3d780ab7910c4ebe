// A temp home with a real database and settings store, and helpers to write live-state.json and providers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "model/provider.h"
#include "platform/credentials.h"
#include "settings/settings_store.h"
#include "support/temp_home.h"

namespace vellmar::mode::testing {

class ModeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_settings_store_for_tests();
    platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
  }
  void TearDown() override {
    settings::reset_settings_store_for_tests();
    platform::set_credential_store(nullptr);
  }

  // Writes live-state.json with the given "apps" object text.
  void write_apps(std::string_view apps_json) {
    std::filesystem::create_directories(paths::app_data_dir());
    vellmar::testing::write_file(paths::app_data_dir() / "live-state.json",
                                 std::string(R"({"version": 1, "apps": )") + std::string(apps_json) + "}");
  }

  model::Provider provider(std::string id, std::string name = "P", std::string_view settings = "{}",
                           std::optional<std::string> category = std::nullopt) {
    model::Provider p;
    p.id_ = std::move(id);
    p.name_ = std::move(name);
    p.settings_config_ = json::parse(settings);
    p.category_ = std::move(category);
    return p;
  }
  model::Provider save(model::AppType app, model::Provider p) {
    database::ProviderTable(db).save_provider(app, p);
    return p;
  }

  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
};

}  // namespace vellmar::mode::testing
