// The start-up sequence run in process against a temporary home: the full start, the reduced start for a
// database newer than the program, the legacy configuration and database dialogs, and the dialog texts.
#include "app/setup.h"

#include <sqlite3.h>

#include <cstdlib>
#include <thread>

#include "app/startup_status.h"
#include "app/wiring.h"
#include "core/error.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/dao/providers.h"
#include "database/dao/settings_table.h"
#include "database/dao/skills.h"
#include "database/database.h"
#include "model/feature_config.h"
#include "model/installed_skill.h"
#include "platform/dialogs.h"
#include "support/temp_home.h"

namespace vellmar::app {
using commands::AppState;

namespace {

namespace fs = std::filesystem;
using vellmar::testing::read_file;
using vellmar::testing::write_file;

int user_version(const fs::path& db) {
  sqlite3* conn = nullptr;
  sqlite3_open(db.c_str(), &conn);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn, "PRAGMA user_version", -1, &st, nullptr);
  int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(conn);
  return v;
}

void make_database_at_version(const fs::path& db, int version) {
  fs::create_directories(db.parent_path());
  sqlite3* conn = nullptr;
  sqlite3_open(db.c_str(), &conn);
  std::string sql = "CREATE TABLE t(x); PRAGMA user_version = " + std::to_string(version) + ";";
  sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(conn);
}

class SetupTest : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  fs::path data = paths::get_app_config_dir();
  std::unique_ptr<App> app;
  StartupServices wired;     // what the wiring built for the app
  StartupServices services;  // what the run gets: the wired services unless a test sets its own
  std::vector<std::string> dialogs;  // titles asked

  void SetUp() override {
    reset_startup_status();
    unsetenv("LANG");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  void TearDown() override {
    app.reset();
    logging::init_console();
    reset_startup_status();
  }
  void make_app(RunMode mode = RunMode::Headless) {
    app = std::make_unique<App>(build_app_context(), data, AppOptions{.mode = mode, .async_threads = 2, .blocking_threads = 2});
    for (const auto& config : app->context().windows) app->windows().create(config);
    wired = wire_application(*app);
    services = wired;
  }
  // The wired settings, database services and background tasks without the start-up's optional steps
  // and dialogs: a test sets those.
  StartupServices bare() const {
    StartupServices s;
    s.settings = wired.settings;
    s.database = wired.database;
    s.background = wired.background;
    s.claude_shared_layer = wired.claude_shared_layer;
    return s;
  }
  std::optional<int> run() { return run_setup_sequence(*app, services); }
  // Answers the dialogs in order; `on_ask` may change the world before the answer.
  void script(std::vector<bool> answers, std::function<void(std::size_t)> on_ask = {}) {
    services = bare();
    services.ask = [this, answers, on_ask](const std::string& title, const std::string&) {
      std::size_t i = dialogs.size();
      dialogs.push_back(title);
      if (on_ask) on_ask(i);
      return i < answers.size() && answers[i];
    };
  }
};

TEST_F(SetupTest, FullStartCreatesTheDatabaseLogAndState) {
  make_app();
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(user_version(data / "zq-varnel.db"), 30);
  EXPECT_NE(read_file(data / "logs" / "zq-varnel.log").find("=== Vellmar v0.1.16 started ==="), std::string::npos);
  EXPECT_TRUE(app->try_state<AppState>());
  EXPECT_TRUE(app->tray().get(shell::tray_icon_id).has_value());
  EXPECT_FALSE(init_error_snapshot());
  // The mode start-up task starts the maintenance timer, whose first tick runs at once and takes the
  // first periodic backup.
  auto has_backup = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "backups", ec))
      if (e.path().extension() == ".db") return true;
    return false;
  };
  for (int i = 0; i < 600 && !has_backup(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(has_backup());
}

TEST_F(SetupTest, InvokeRunOpensTheDatabaseAndTheLogFileWithoutTray) {
  make_app(RunMode::Invoke);
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(user_version(data / "zq-varnel.db"), 30);
  EXPECT_TRUE(app->try_state<AppState>());
  EXPECT_FALSE(app->tray().get(shell::tray_icon_id).has_value());
  EXPECT_TRUE(fs::exists(data / "logs" / "zq-varnel.log"));
}

TEST_F(SetupTest, NewerDatabaseGivesTheReducedStart) {
  make_database_at_version(data / "zq-varnel.db", 31);
  make_app();
  EXPECT_EQ(run(), std::nullopt);
  auto err = init_error_snapshot();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->path, (data / "zq-varnel.db").string());
  EXPECT_EQ(err->error, "数据库版本过新（31），当前应用仅支持 30，请升级应用后再尝试。");
  EXPECT_EQ(err->kind, "db_version_too_new");
  EXPECT_EQ(err->db_version, 31u);
  EXPECT_EQ(err->supported_version, 30u);
  // Nothing else started: no state, no tray; the main window is up; the file was not touched.
  EXPECT_FALSE(app->try_state<AppState>());
  EXPECT_FALSE(app->tray().get(shell::tray_icon_id).has_value());
  EXPECT_TRUE(app->windows().get("main")->visible);
  EXPECT_EQ(user_version(data / "zq-varnel.db"), 31);
}

TEST_F(SetupTest, BrokenLegacyFileAsksAndExitEndsWithCodeOne) {
  write_file(data / "config.json", "{\"claude\": ");
  make_app();
  // Retry (still broken), then Exit.
  services = [&] {
    StartupServices s = bare();
    s.ask = [this](const std::string& title, const std::string& message) {
      dialogs.push_back(title);
      EXPECT_NE(message.find("config.json"), std::string::npos) << message;
      return dialogs.size() == 1;
    };
    return s;
  }();
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(dialogs, (std::vector<std::string>{"Migration Failed", "Migration Failed"}));
  EXPECT_FALSE(fs::exists(data / "zq-varnel.db"));
  EXPECT_TRUE(fs::exists(data / "config.json"));
}

TEST_F(SetupTest, LegacyFileFixedBeforeRetryIsImportedAndArchived) {
  write_file(data / "config.json", "not json");
  make_app();
  std::vector<std::string> imported;
  StartupServices s = bare();
  s.ask = [&](const std::string& title, const std::string&) {
    dialogs.push_back(title);
    write_file(data / "config.json", "{\"version\": 2}");
    return true;
  };
  s.import_legacy_config = [&](const database::Database&, const std::shared_ptr<void>& loaded) {
    imported.push_back(json::to_compact(*std::static_pointer_cast<json::value>(loaded)));
  };
  services = s;
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(run(), std::nullopt);
  unsetenv("LANG");
  EXPECT_EQ(dialogs, (std::vector<std::string>{"配置迁移失败"}));
  EXPECT_EQ(imported, (std::vector<std::string>{"{\"version\":2}"}));
  EXPECT_FALSE(fs::exists(data / "config.json"));
  EXPECT_TRUE(fs::exists(data / "config.json.migrated"));
  EXPECT_TRUE(take_config_migrated());
  EXPECT_FALSE(take_config_migrated());
}

TEST_F(SetupTest, LegacyFileIsMigratedByTheWiredImporter) {
  write_file(data / "config.json", "{}");
  make_app();
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_FALSE(fs::exists(data / "config.json"));
  EXPECT_TRUE(fs::exists(data / "config.json.migrated"));
  EXPECT_TRUE(take_config_migrated());
  EXPECT_TRUE(app->try_state<AppState>());
  // With the database present the legacy check is skipped entirely.
  app.reset();
  write_file(data / "config.json", "broken");
  make_app();
  script({});
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_TRUE(dialogs.empty());
}

// An empty MCP table takes the servers the tools already have; a tool whose file is broken is only logged,
// and a table that has servers is left alone at the next start.
TEST_F(SetupTest, EmptyMcpTableImportsFromTheToolsAtStart) {
  write_file(home / ".claude.json", R"({"mcpServers":{"fetch":{"command":"uvx","args":["mcp-server-fetch"]}}})");
  write_file(home / ".gemini" / "settings.json", "{ broken");
  make_app();
  EXPECT_EQ(run(), std::nullopt);
  auto db = app->try_state<AppState>()->db;
  auto servers = database::McpServerTable(db).get_all_mcp_servers().rows;
  ASSERT_NE(servers.find("fetch"), nullptr);
  EXPECT_TRUE(servers.find("fetch")->apps_.claude_);
  EXPECT_NE(read_file(data / "logs" / "zq-varnel.log").find("Imported 1 MCP server(s) from"), std::string::npos);
  EXPECT_NE(read_file(data / "logs" / "zq-varnel.log").find("Failed to import"), std::string::npos);

  app.reset();
  write_file(home / ".claude.json", R"({"mcpServers":{"other":{"command":"x"}}})");
  make_app();
  EXPECT_EQ(run(), std::nullopt);
  EXPECT_EQ(database::McpServerTable(app->try_state<AppState>()->db).get_all_mcp_servers().rows.find("other"), nullptr);
}

TEST_F(SetupTest, FailingLegacyImportAsksRetryOrExitAndKeepsTheFile) {
  write_file(data / "config.json", "{}");
  make_app();
  int attempts = 0;
  StartupServices s = bare();
  s.ask = [&](const std::string& title, const std::string&) {
    dialogs.push_back(title);
    return dialogs.size() < 2;  // Retry once, then Exit
  };
  s.import_legacy_config = [&](const database::Database&, const std::shared_ptr<void>&) {
    ++attempts;
    throw AppError::database("Migrate provider failed: x");
  };
  services = s;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(dialogs, (std::vector<std::string>{"Migration Failed", "Migration Failed"}));
  EXPECT_TRUE(fs::exists(data / "config.json"));
  EXPECT_FALSE(take_config_migrated());
}

TEST_F(SetupTest, DatabaseThatCannotOpenAsksUntilExit) {
  fs::create_directories(data / "zq-varnel.db");  // a directory where the file should be
  make_app();
  script({true, false});
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(dialogs, (std::vector<std::string>{"Database Initialization Failed", "Database Initialization Failed"}));
  EXPECT_FALSE(app->try_state<AppState>());
}

TEST_F(SetupTest, StoredLogConfigSetsTheLevel) {
  struct Case {
    model::LogConfig config;
    spdlog::level::level_enum level;
    bool line_written;
  } cases[] = {
      {{true, "debug"}, spdlog::level::debug, true},
      {{true, "bogus"}, spdlog::level::info, true},
      {{false, "debug"}, spdlog::level::off, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(data);
    database::SettingsTable(database::Database::init(data / "zq-varnel.db")).set_log_config(c.config);
    make_app();
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(spdlog::default_logger()->level(), c.level) << c.config.level_;
    app.reset();
    logging::flush();
    bool written = read_file(data / "logs" / "zq-varnel.log").find("已加载日志配置") != std::string::npos;
    EXPECT_EQ(written, c.line_written) << c.config.level_;
  }
}

TEST_F(SetupTest, OfficialProvidersAreSeededOnce) {
  make_app(RunMode::Invoke);
  ASSERT_EQ(run(), std::nullopt);
  auto db = app->try_state<AppState>()->db;
  EXPECT_FALSE(database::ProviderTable(db).is_providers_table_empty());
  EXPECT_EQ(database::ProviderTable(db).seed_official_providers(), 0u);
}

TEST_F(SetupTest, SkillsMigrationFlag) {
  // (flag, a skill already installed, importer: none / count / failure) -> flag after, slot after.
  enum class Importer { None, Three, Zero, Fails };
  struct Case {
    const char* flag;
    bool has_skill;
    Importer importer;
    const char* flag_after;
    std::optional<std::string> slot;  // compact JSON of the result
  } cases[] = {
      {"true", false, Importer::Three, "false", R"({"count":3,"error":null})"},
      {"1", false, Importer::Zero, "false", std::nullopt},
      {"true", false, Importer::Fails, "true", R"({"count":0,"error":"disk full"})"},
      {"true", false, Importer::None, "true", std::nullopt},
      {"true", true, Importer::Three, "false", std::nullopt},
      {"yes", false, Importer::Three, "yes", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(data);
    {
      auto db = database::Database::init(data / "zq-varnel.db");
      database::SettingsTable(db).set_setting(skills_migration_pending_key, c.flag);
      if (c.has_skill) {
        model::InstalledSkill skill;
        skill.id_ = "local:x";
        skill.name_ = "x";
        skill.directory_ = "x";
        database::SkillTable(db).save_skill(skill);
      }
    }
    make_app(RunMode::Invoke);
    StartupServices s = bare();
    if (c.importer != Importer::None)
      s.migrate_skills_ssot = [imp = c.importer](const database::Database&) -> std::size_t {
        if (imp == Importer::Fails) throw AppError::message("disk full");
        return imp == Importer::Three ? 3 : 0;
      };
    services = s;
    ASSERT_EQ(run(), std::nullopt);
    auto db = app->try_state<AppState>()->db;
    EXPECT_EQ(database::SettingsTable(db).get_setting(skills_migration_pending_key), c.flag_after) << c.flag;
    auto slot = take_skills_migration_result();
    EXPECT_EQ(slot ? std::optional<std::string>(json::to_compact(slot->to_json())) : std::nullopt, c.slot) << c.flag;
    app.reset();
  }
}

TEST(StartupDialogs, LanguageRule) {
  using O = std::optional<std::string>;
  struct Case {
    O lang, lc_all, lc_messages;
    bool chinese;
  } cases[] = {
      {"zh_CN.UTF-8", {}, {}, true}, {"ZH", {}, {}, true},        {"zh-TW", {}, {}, true},
      {{}, "zh", {}, true},          {"en_US", "zh_CN", {}, false}, {"zho", {}, {}, false},
      {"", "zh", {}, false},         {{}, {}, {}, false},          {{}, {}, "zh@pinyin", true},
      {"zh", {}, {}, true},          {"z", {}, {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_chinese_locale(c.lang, c.lc_all, c.lc_messages), c.chinese)
        << c.lang.value_or("-") << " " << c.lc_all.value_or("-") << " " << c.lc_messages.value_or("-");
}

TEST(StartupDialogs, TextsCarryTheErrorAndPath) {
  auto en = database_init_dialog("boom", "/d/zq-varnel.db", false);
  EXPECT_EQ(en.title, "Database Initialization Failed");
  EXPECT_EQ(en.message.rfind("An error occurred while initializing or migrating the database:\n\nboom\n\nDatabase file path:\n/d/zq-varnel.db\n\n", 0), 0u);
  auto zh = database_init_dialog("boom", "/d/zq-varnel.db", true);
  EXPECT_EQ(zh.title, "数据库初始化失败");
  EXPECT_NE(zh.message.find("boom\n\n数据库文件路径：\n/d/zq-varnel.db"), std::string::npos);
  auto legacy = legacy_migration_dialog("bad", false);
  EXPECT_EQ(legacy.title, "Migration Failed");
  EXPECT_EQ(legacy.message.rfind("An error occurred while migrating configuration:\n\nbad\n\n", 0), 0u);
  EXPECT_EQ(legacy_migration_dialog("bad", true).title, "配置迁移失败");
}

TEST(StartupDialogs, HeadlessAnswersComeFromTheEnvironmentThenExit) {
  auto scripted = std::make_shared<platform::ScriptedDialogs>();
  platform::set_dialogs(scripted);
  setenv(dialog_answers_env, "retry, RETRY,bogus", 1);
  queue_dialog_answers_from_env();
  unsetenv(dialog_answers_env);
  EXPECT_TRUE(ask_retry_or_exit("t", "m"));
  EXPECT_TRUE(ask_retry_or_exit("t", "m"));
  EXPECT_FALSE(ask_retry_or_exit("t", "m"));
  EXPECT_EQ(scripted->asked().size(), 3u);
  platform::set_dialogs(nullptr);
}

}  // namespace
}  // namespace vellmar::app
