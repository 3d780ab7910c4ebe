#include <gtest/gtest.h>

#include "database/database.h"
#include "database/db_test_util.h"
#include "database/legacy_config.h"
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
  }
  model::MultiAppConfig load() const {
    return database::load_multi_app_config(
        [this](model::AppType app) { return home_ / "none" / std::string(model::as_str(app)); });
  }
  TempHome home_;
  std::filesystem::path dir_ = home_ / ".vellmar";
};

TEST_F(LegacyImport, ImportsEverythingInOneStart) {
  write_file(dir_ / "config.json", legacy_text);
  ASSERT_TRUE(needs_legacy_migration(dir_));
  model::MultiAppConfig config = load();
  Database db = Database::init(dir_ / DB_FILE_NAME);
  import_legacy_config(db, config);
  EXPECT_FALSE(needs_legacy_migration(dir_));  // the file is still there, but the import is done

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

TEST_F(LegacyImport, AFailedImportStaysPendingUntilAStartCompletesIt) {
  write_file(dir_ / "config.json", legacy_text);
  model::MultiAppConfig config = load();
  {
    Database db = Database::init(dir_ / DB_FILE_NAME);
    // A trigger makes the third prompt fail: nothing of the import may remain.
    db.with_conn([](sqlite3* c) {
      exec(c, "CREATE TRIGGER fail_g BEFORE INSERT ON prompts WHEN NEW.id = 'g' BEGIN SELECT RAISE(ABORT, 'no'); END");
    });
    try {
      import_legacy_config(db, config);
      FAIL();
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Database);
      EXPECT_EQ(e.text(), "Migrate prompt failed: no");
    }
    auto conn = db.lock_conn();
    EXPECT_EQ(dbtest::q_int(conn, "SELECT COUNT(*) FROM providers"), 0);
    EXPECT_EQ(dbtest::q_int(conn, "SELECT COUNT(*) FROM mcp_servers"), 0);
  }
  ASSERT_TRUE(needs_legacy_migration(dir_));

  // The next start loads the file again and completes the import.
  model::MultiAppConfig again = load();
  Database db = Database::init(dir_ / DB_FILE_NAME);
  db.with_conn([](sqlite3* c) { exec(c, "DROP TRIGGER fail_g"); });
  import_legacy_config(db, again);
  EXPECT_FALSE(needs_legacy_migration(dir_));
  EXPECT_EQ(dbtest::q_int(db.lock_conn(), "SELECT COUNT(*) FROM providers"), 3);
}

TEST_F(LegacyImport, AnEmptyRecordCommitsNothing) {
  Database db = Database::init(dir_ / DB_FILE_NAME);
  model::MultiAppConfig empty;
  empty.skills_.repos_.clear();
  std::int64_t repos = dbtest::q_int(db.lock_conn(), "SELECT COUNT(*) FROM skill_repos");
  migrate_from_legacy_config(db, empty);
  EXPECT_EQ(dbtest::q_int(db.lock_conn(), "SELECT COUNT(*) FROM providers"), 0);
  EXPECT_EQ(dbtest::q_int(db.lock_conn(), "SELECT COUNT(*) FROM skill_repos"), repos);
}

}  // namespace
}  // namespace vellmar::database
