// The effective current provider against the real settings store and a real database.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "platform/credentials.h"
#include "database/current_provider_setting.h"
#include "settings/settings_store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

using namespace vellmar;
using model::AppType;

namespace {

class EffectiveCurrentProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_settings_store_for_tests();
    platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    auto conn = db_.lock_conn();
    database::exec(conn.get(),
                   "INSERT INTO providers (id, app_type, name, settings_config, is_current) VALUES "
                   "('p', 'claude', 'P', '{}', 0), ('q', 'claude', 'Q', '{}', 1), ('k', 'kimi', 'K', '{}', 1)");
  }
  void TearDown() override {
    settings::reset_settings_store_for_tests();
    platform::set_credential_store(nullptr);
  }

  vellmar::testing::TempHome home_;
  database::Database db_ = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
};

TEST_F(EffectiveCurrentProvider, SettingsIdWinsAndAStaleOneIsClearedFromTheFile) {
  settings::set_current_provider_setting(AppType::Claude, "p");
  EXPECT_EQ(database::get_effective_current_provider(db_, AppType::Claude), "p");

  settings::set_current_provider_setting(AppType::Claude, "gone");
  vellmar::testing::LogCapture logs;
  EXPECT_EQ(database::get_effective_current_provider(db_, AppType::Claude), "q");
  EXPECT_TRUE(logs.has_warning_containing("本地 settings 中的供应商 gone (claude) 在数据库中不存在"));
  EXPECT_FALSE(settings::get_current_provider_setting(AppType::Claude));
  EXPECT_EQ(vellmar::testing::read_file(settings::settings_file_path()).find("currentProviderClaude"), std::string::npos);

  // an application without a settings field answers from the database alone
  EXPECT_EQ(database::get_effective_current_provider(db_, AppType::Kimi), "k");
}

}  // namespace
