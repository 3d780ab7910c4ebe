// The effective current provider: the settings' id while its provider exists, else the database's.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/error.h"
#include "core/paths.h"
#include "database/current_provider.h"
#include "database/database.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

using namespace dbtest;

// A stand-in for the settings store: per-application ids under one lock, with the applications that have
// a current-provider field.
struct FakeSettings {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> ids;
  int saves = 0;
  bool refuse_save = false;
  std::function<void()> before_clear;

  static bool has_field(std::string_view app) { return app != "kimi" && app != "pi"; }

  CurrentProviderSettings hooks() {
    return {
        .read = [this](std::string_view app) -> std::optional<std::string> {
          std::lock_guard lock(mutex);
          if (!has_field(app)) return std::nullopt;
          auto it = ids.find(app);
          return it == ids.end() ? std::nullopt : std::optional(it->second);
        },
        .clear_if_equals =
            [this](std::string_view app, const std::string& stale) {
              if (before_clear) before_clear();
              std::lock_guard lock(mutex);
              if (refuse_save) throw AppError::config("settings.json is unreadable");
              auto it = ids.find(app);
              if (it != ids.end() && it->second == stale) ids.erase(it);
              ++saves;
            },
    };
  }
};

class EffectiveProvider : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  Database db = Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  FakeSettings settings;

  void SetUp() override {
    auto conn = db.lock_conn();
    exec(conn,
         "INSERT INTO providers (id, app_type, name, settings_config, is_current) VALUES "
         "('p', 'claude', 'P', '{}', 0), ('q', 'claude', 'Q', '{}', 1), ('k', 'kimi', 'K', '{}', 1)");
  }
};

TEST_F(EffectiveProvider, SettingsIdWinsWhileItsProviderExists) {
  settings.ids["claude"] = "p";
  LogCapture log;
  EXPECT_EQ(get_effective_current_provider(db, "claude", settings.hooks()), "p");
  EXPECT_EQ(settings.ids["claude"], "p");
  EXPECT_EQ(log.text(), "");
}

TEST_F(EffectiveProvider, StaleIdIsWarnedClearedAndAnsweredFromDatabase) {
  for (const char* stale : {"gone", ""}) {
    settings.ids["claude"] = stale;
    LogCapture log;
    EXPECT_EQ(get_effective_current_provider(db, "claude", settings.hooks()), "q");
    EXPECT_EQ(log.count(fmt::format("本地 settings 中的供应商 {} (claude) 在数据库中不存在，将清理并 fallback 到数据库", stale)),
              1u);
    EXPECT_FALSE(settings.ids.contains("claude"));
  }
  // Without an is_current row the answer is none.
  {
    auto conn = db.lock_conn();
    exec(conn, "UPDATE providers SET is_current = 0 WHERE app_type = 'claude'");
  }
  settings.ids["claude"] = "gone";
  EXPECT_EQ(get_effective_current_provider(db, "claude", settings.hooks()), std::nullopt);
}

TEST_F(EffectiveProvider, ClearingNeverTouchesANewerIdAndItsFailureIsIgnored) {
  settings.ids["claude"] = "gone";
  // A switch stores a new id between the read and the clearing.
  settings.before_clear = [&] {
    std::lock_guard lock(settings.mutex);
    settings.ids["claude"] = "p";
  };
  EXPECT_EQ(get_effective_current_provider(db, "claude", settings.hooks()), "q");
  EXPECT_EQ(settings.ids["claude"], "p");

  settings.before_clear = nullptr;
  settings.ids["claude"] = "gone";
  settings.refuse_save = true;
  EXPECT_EQ(get_effective_current_provider(db, "claude", settings.hooks()), "q");
  EXPECT_EQ(settings.ids["claude"], "gone");
}

TEST_F(EffectiveProvider, ApplicationsWithoutFieldUseDatabaseOnly) {
  settings.ids["kimi"] = "other";
  LogCapture log;
  EXPECT_EQ(get_effective_current_provider(db, "kimi", settings.hooks()), "k");
  EXPECT_EQ(settings.saves, 0);
  EXPECT_EQ(log.text(), "");
}

TEST_F(EffectiveProvider, DatabaseErrorsPropagate) {
  settings.ids["claude"] = "p";
  {
    auto conn = db.lock_conn();
    exec(conn, "ALTER TABLE providers RENAME TO elsewhere");
  }
  EXPECT_THROW(get_effective_current_provider(db, "claude", settings.hooks()), AppError);
  EXPECT_EQ(settings.ids["claude"], "p");
}

}  // namespace
}  // namespace vellmar::database
