#include <gtest/gtest.h>

#include "app/legacy_config.h"
#include "app/startup_status.h"
#include "platform/dialogs.h"
#include "database/db_test_util.h"
#include "database/legacy_import.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

using testing::TempHome;
using testing::write_file;

constexpr const char* legacy_text =
    R"({"claude":{"providers":{"p1":{"id":"p1","name":"One","settingsConfig":{"env":{"K":"v"}},"sortIndex":3,)"
    R"("meta":{"custom_endpoints":{"https://a":{"url":"https://a","addedAt":5},"https://b":{"url":"https://b",)"
    R"("addedAt":6}},"costMultiplier":"1.5"}},"p2":{"id":"p2","name":"Two","settingsConfig":{}}},"current":"p1"},)"
    R"("codex":{"providers":{"c1":{"id":"c1","name":"C","settingsConfig":{}}},"current":"gone"},)"
    R"("mcp":{"codex":{"servers":{"fs":{"enabled":true,"server":{"command":"x"}}}}},)"
    R"("prompts":{"claude":{"prompts":{"a":{"id":"a","name":"A","content":"1"},"b":{"id":"b","name":"B",)"
    R"("content":"2","enabled":true}}},"gemini":{"prompts":{"g":{"id":"g","name":"G","content":"3"}}}},)"
    R"("skills":{"skills":{},"repos":[{"owner":"o","name":"n","branch":"dev","enabled":false}]},)"
    R"("common_config_snippets":{"codex":"snip"}})";

class LegacyImport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_);
    app::set_prompt_file_path_resolver([this](app::AppType app) { return home_ / "none" / std::string(app::as_str(app)); });
  }
  void TearDown() override { app::set_prompt_file_path_resolver(nullptr); }
  TempHome home_;
  std::filesystem::path dir_ = home_ / ".vellmar";
};

TEST_F(LegacyImport, ImportsEverythingAndArchivesTheFile) {
  write_file(dir_ / "config.json", legacy_text);
  ASSERT_TRUE(needs_legacy_migration(dir_));
  auto config = load_legacy_config_at_startup([](const std::string&, const std::string&) { return false; });
  ASSERT_TRUE(config);
  Database db = Database::init(dir_ / DB_FILE_NAME);
  EXPECT_EQ(import_legacy_config_at_startup(db, *config, dir_, [](auto&, auto&) { return false; }),
            LegacyStepResult::Migrated);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config.json.migrated"));
  EXPECT_FALSE(needs_legacy_migration(dir_));
  EXPECT_TRUE(app::take_config_migrated());

  auto conn = db.lock_conn();
  EXPECT_EQ(dbtest::q_rows(conn, "SELECT app_type||'/'||id||'/'||is_current||'/'||meta||'/'||settings_config||'/'||"
                                 "IFNULL(sort_index,'-') FROM providers ORDER BY app_type, id"),
            (std::vector<std::string>{"claude/p1/1/{\"costMultiplier\":\"1.5\"}/{\"env\":{\"K\":\"v\"}}/3",
                                      "claude/p2/0/{}/{}/-", "codex/c1/0/{}/{}/-"}));
  EXPECT_EQ(dbtest::q_rows(conn, "SELECT url||'@'||added_at FROM provider_endpoints ORDER BY url"),
            (std::vector<std::string>{"https://a@5", "https://b@6"}));
  EXPECT_EQ(dbtest::q_rows(conn, "SELECT id||'/'||server_config||'/'||tags||enabled_claude||enabled_codex||"
                                 "enabled_gemini||enabled_opencode FROM mcp_servers"),
            (std::vector<std::string>{"fs/{\"command\":\"x\"}/[]0100"}));
  EXPECT_EQ(dbtest::q_rows(conn, "SELECT app_type||'/'||id||enabled FROM prompts ORDER BY app_type, id"),
            (std::vector<std::string>{"claude/a0", "claude/b1", "gemini/g0"}));
  EXPECT_EQ(dbtest::q_rows(conn, "SELECT owner||'/'||name||'/'||branch||enabled||host FROM skill_repos WHERE owner='o'"),
            (std::vector<std::string>{"o/n/dev0github.com"}));
  EXPECT_EQ(dbtest::q_rows(conn, "SELECT key||'='||value FROM settings WHERE key LIKE 'common_config_%' OR key LIKE 'legacy%'"),
            (std::vector<std::string>{"common_config_codex=snip"}));
}

TEST_F(LegacyImport, AFailedImportKeepsTheFileAndRetriesAtTheNextStart) {
  write_file(dir_ / "config.json", legacy_text);
  auto config = load_legacy_config_at_startup([](auto&, auto&) { return false; });
  ASSERT_TRUE(config);
  {
    Database db = Database::init(dir_ / DB_FILE_NAME);
    // A trigger makes the third prompt fail: nothing of the import may remain.
    db.with_conn([](sqlite3* c) {
      exec(c, "CREATE TRIGGER fail_g BEFORE INSERT ON prompts WHEN NEW.id = 'g' BEGIN SELECT RAISE(ABORT, 'no'); END");
    });
    std::vector<std::string> titles;
    EXPECT_EQ(import_legacy_config_at_startup(db, *config, dir_,
                                              [&](const std::string& title, const std::string& message) {
                                                titles.push_back(title);
                                                EXPECT_NE(message.find("Migrate prompt failed: no"), std::string::npos);
                                                return titles.size() < 2;  // Retry once, then Exit
                                              }),
              LegacyStepResult::ExitRequested);
    EXPECT_EQ(titles.size(), 2u);
    auto conn = db.lock_conn();
    EXPECT_EQ(dbtest::q_int(conn, "SELECT COUNT(*) FROM providers"), 0);
    EXPECT_EQ(dbtest::q_int(conn, "SELECT COUNT(*) FROM mcp_servers"), 0);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config.json"));
  ASSERT_TRUE(needs_legacy_migration(dir_));

  // The next start: the file is loaded again and the import succeeds.
  auto again = load_legacy_config_at_startup([](auto&, auto&) { return false; });
  ASSERT_TRUE(again);
  Database db = Database::init(dir_ / DB_FILE_NAME);
  db.with_conn([](sqlite3* c) { exec(c, "DROP TRIGGER fail_g"); });
  EXPECT_EQ(import_legacy_config_at_startup(db, *again, dir_, [](auto&, auto&) { return false; }),
            LegacyStepResult::Migrated);
  EXPECT_FALSE(needs_legacy_migration(dir_));
  EXPECT_EQ(dbtest::q_int(db.lock_conn(), "SELECT COUNT(*) FROM providers"), 3);
}

TEST_F(LegacyImport, LoadFailureAsksRetryOrExitInTheLocaleLanguage) {
  write_file(dir_ / "config.json", "{ not json");
  setenv("LANG", "zh_CN.UTF-8", 1);
  std::string seen;
  EXPECT_FALSE(load_legacy_config_at_startup([&](const std::string& title, const std::string&) {
    seen = title;
    return false;
  }));
  unsetenv("LANG");
  EXPECT_EQ(seen, "配置迁移失败");
  EXPECT_EQ(legacy_migration_dialog("E", false).title, "Migration Failed");
}

TEST_F(LegacyImport, TheDialogServiceAnswersExitUnlessScripted) {
  auto scripted = std::make_shared<platform::ScriptedDialogs>();
  platform::set_dialogs(scripted);
  write_file(dir_ / "config.json", "[]");
  EXPECT_FALSE(load_legacy_config_at_startup(retry_exit_dialog()));
  scripted->push_retry_exit(platform::RetryExit::Retry);
  EXPECT_FALSE(load_legacy_config_at_startup(retry_exit_dialog()));
  EXPECT_EQ(scripted->asked().size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config.json"));
  platform::set_dialogs(nullptr);
}

TEST(LegacyImportLocale, LanguageRule) {
  struct Case {
    const char* lang;
    const char* lc_all;
    bool zh;
  };
  const Case cases[] = {{"zh_CN.UTF-8", nullptr, true}, {"ZH", nullptr, true},  {"zh-TW", nullptr, true},
                        {"zho", nullptr, false},        {"", nullptr, false},   {nullptr, "zh", true},
                        {"en_US", "zh_CN", false},      {nullptr, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "(unset)");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    c.lc_all ? setenv("LC_ALL", c.lc_all, 1) : unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(is_chinese_locale(), c.zh);
  }
  unsetenv("LANG");
  unsetenv("LC_ALL");
}

}  // namespace
}  // namespace vellmar::database
