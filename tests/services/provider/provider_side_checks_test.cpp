#include "services/provider/provider_side_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "mode/state.h"
#include "services/provider/kimi_catalogue.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/kimi/kimi_config.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;
using vellmar::testing::read_file;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

TEST(ProviderStackMember, ReadsTheStackOnlyOfApplicationsThatStack) {
  TempHome home;
  mode::LiveState state;
  state.apps_["claude"].stack_.members_ = {"p1", "P2"};
  state.apps_["gemini"].stack_.members_ = {"g1"};  // never consulted: gemini does not stack
  mode::save_live_state(state, paths::app_data_dir());

  EXPECT_TRUE(provider_is_stack_member(AppType::Claude, "p1"));
  EXPECT_FALSE(provider_is_stack_member(AppType::Claude, "p2"));   // exact match only
  EXPECT_FALSE(provider_is_stack_member(AppType::Claude, "p1 "));
  EXPECT_FALSE(provider_is_stack_member(AppType::Codex, "p1"));    // no entry of its own
  EXPECT_FALSE(provider_is_stack_member(AppType::Gemini, "g1"));

  // A live-state file that cannot be read fails the stacking applications only.
  sfs::path file = mode::live_state_path(paths::app_data_dir());
  sfs::remove(file);
  sfs::create_directories(file / "in-the-way");
  EXPECT_EQ(error_of([] { provider_is_stack_member(AppType::Claude, "p1"); }).kind(), AppError::Kind::Io);
  EXPECT_FALSE(provider_is_stack_member(AppType::Gemini, "g1"));
}

// What the file-changing trigger writes, set by the test that installs it.
sfs::path* side_kimi_intruder_path = nullptr;

void side_kimi_intrude(sqlite3_context* ctx, int, sqlite3_value**) {
  write_file(*side_kimi_intruder_path, "# rewritten by someone else\n");
  sqlite3_result_null(ctx);
}

class KimiGuardedDelete : public ::testing::Test {
 protected:
  KimiGuardedDelete() { settings::reset_settings_store_for_tests(); }
  ~KimiGuardedDelete() override {
    side_kimi_intruder_path = nullptr;
    settings::reset_settings_store_for_tests();
  }

  void store(std::string id) {
    model::Provider p;
    p.id_ = id;
    p.name_ = id;
    p.settings_config_ = read_kimi_provider_catalogue().at(id);
    database::ProviderTable(db).save_provider(AppType::Kimi, p);
  }

  TempHome home;
  ScopedEnv env{"KIMI_CODE_HOME", nullptr};
  sfs::path config = tools::get_kimi_config_path();
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  const char* two = R"(default_model = "b-main"

[providers.alpha]
type = "openai"
base_url = "https://alpha.example/v1"
api_key = "ka"

[providers.beta]
type = "anthropic"
base_url = "https://beta.example"
api_key = "kb"

[models.b-main]
provider = "beta"
model = "b"
max_context_size = 2000
)";
};

TEST_F(KimiGuardedDelete, RemovesFileEntryAndRowTogether) {
  write_file(config, two);
  store("alpha");
  store("beta");
  kimi_guarded_delete(db, "alpha");
  EXPECT_EQ(read_file(config).find("alpha"), std::string::npos);
  EXPECT_NE(read_file(config).find("[providers.beta]"), std::string::npos);
  EXPECT_FALSE(database::ProviderTable(db).get_provider_by_id("alpha", AppType::Kimi));
  EXPECT_TRUE(database::ProviderTable(db).get_provider_by_id("beta", AppType::Kimi));
}

TEST_F(KimiGuardedDelete, FailedRowDeleteWhoseRestoreIsRefusedReportsBothAndThePath) {
  // config.toml is a link: the edit and the restore work on the file it points to.
  sfs::path real = home.path() / "kimi-real.toml";
  write_file(real, two);
  sfs::create_directories(config.parent_path());
  sfs::create_symlink(real, config);
  store("alpha");

  sfs::path intruder = real;
  side_kimi_intruder_path = &intruder;
  {
    auto conn = db.lock_conn();
    ASSERT_EQ(sqlite3_create_function(conn, "side_kimi_intrude", 0, SQLITE_UTF8, nullptr, side_kimi_intrude, nullptr,
                                      nullptr),
              SQLITE_OK);
    database::exec(conn,
                   "CREATE TRIGGER side_kimi_keep BEFORE DELETE ON providers BEGIN "
                   "SELECT side_kimi_intrude(); SELECT RAISE(ABORT, 'row kept'); END;");
  }
  AppError e = error_of([&] { kimi_guarded_delete(db, "alpha"); });
  EXPECT_EQ(e.kind(), AppError::Kind::Message);
  const std::string text = e.display();
  EXPECT_TRUE(text.starts_with("Config update failed (")) << text;
  EXPECT_NE(text.find("row kept"), std::string::npos) << text;
  EXPECT_NE(text.find("; restoring " + real.string() + " also failed: 并发冲突: "), std::string::npos) << text;
  // Someone else's text is left alone, and the row is still there.
  EXPECT_EQ(read_file(real), "# rewritten by someone else\n");
  EXPECT_TRUE(sfs::is_symlink(config));
  EXPECT_TRUE(database::ProviderTable(db).get_provider_by_id("alpha", AppType::Kimi));
}

}  // namespace
