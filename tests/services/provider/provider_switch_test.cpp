#include "services/provider/provider_switch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "mode/controller.h"
#include "mode/state.h"
#include "model/provider.h"
#include "services/provider/codex_history_notice.h"
#include "services/provider/live_write_steps.h"
#include "services/provider/omo_variant_config.h"
#include "services/provider/provider_guards.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/provider_fixture.h"
#include "support/temp_home.h"
#include "tools/claude/claude_dirs.h"
#include "tools/copilot/copilot_providers.h"
#include "formats/yaml_value.h"
#include "tools/hermes/hermes_config.h"
#include "tools/opencode/opencode_dirs.h"

namespace {

using vellmar::testing::files_under;
using vellmar::testing::stored_provider;

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class PstRebinder final : public RouteRebinder {
 public:
  std::variant<RouteRebindOutcome, std::string> rebind_app_route(AppType app, const model::Provider& provider) override {
    rebound_.push_back(std::string(model::as_str(app)) + ":" + provider.id_);
    if (failure_) return *failure_;
    return RouteRebindOutcome{RouteSwitchKind::Stack, true};
  }
  std::optional<std::string> refresh_route_after_provider_save(AppType, const model::Provider&) override {
    return std::nullopt;
  }
  std::vector<std::string> rebound_;
  std::optional<std::string> failure_;
};

class PstOmoWriter final : public OmoConfigWriter {
 public:
  void write(const tools::OmoVariant& variant, const std::optional<tools::OmoProviderParts>& parts) override {
    calls_.push_back(std::string(variant.category) + (parts ? ":write" : ":clear"));
    if (parts && fail_write_) throw AppError::message("write failed");
    if (!parts && fail_clear_) throw AppError::message("clear failed");
  }
  void disable(const tools::OmoVariant& variant) override { write(variant, std::nullopt); }
  std::vector<std::string> calls_;
  bool fail_write_ = false;
  bool fail_clear_ = false;
};

class ProviderSwitch : public ::testing::Test {
 protected:
  ProviderSwitch() { settings::reset_settings_store_for_tests(); }
  ~ProviderSwitch() override { settings::reset_settings_store_for_tests(); }

  SwitchResult run(AppType app, std::string_view id) { return switch_provider(state, app, id); }

  // Every later write of a provider row fails, as a database that refuses writes would.
  void refuse_provider_writes() {
    auto conn = db.lock_conn();
    ASSERT_EQ(sqlite3_exec(conn.get(),
                           "CREATE TRIGGER pst_no_insert BEFORE INSERT ON providers BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"
                           "CREATE TRIGGER pst_no_update BEFORE UPDATE ON providers BEGIN SELECT RAISE(ABORT, 'disk says no'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }

  void route_claude_to(std::string route) {
    mode::ModeState routed;
    routed.mode_ = mode::Mode::Proxy;
    routed.attached_ = true;
    routed.proxy_route_ = std::move(route);
    mode::run_app_mode_operation(db, AppType::Claude, mode::pending_target_for_state(routed));
  }

  TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table{db};
  PstRebinder rebinder;
  PstOmoWriter omo;
  ProviderServiceState state{db, nullptr, &rebinder, &omo};
};

TEST(SwitchResultJson, WarningsAlwaysOthersOnlyWhenSet) {
  struct Case {
    SwitchResult result;
    const char* json;
  };
  const std::vector<Case> cases = {
      {{}, R"({"warnings":[]})"},
      {{{"hermes_model_defaults_failed:h"}, std::nullopt, std::nullopt}, R"({"warnings":["hermes_model_defaults_failed:h"]})"},
      {{{}, RouteSwitchOutcome{"remembered", false}, std::nullopt},
       R"({"warnings":[],"route":{"kind":"remembered","clientConfigChanged":false}})"},
      {{{}, RouteSwitchOutcome{"stack", true}, CodexHistorySplit{"openai", "custom", 3}},
       R"({"warnings":[],"route":{"kind":"stack","clientConfigChanged":true},)"
       R"("codexHistorySplit":{"previousBucket":"openai","currentBucket":"custom","lockedThreads":3}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_compact(boost::json::value_from(c.result)), c.json);
}

TEST_F(ProviderSwitch, RefusalsComeBeforeAnyWrite) {
  table.save_provider(AppType::WorkBuddy, stored_provider("wb", R"({})", "official"));
  table.save_provider(AppType::CodeBuddy, stored_provider("cb", R"({})", "official"));
  table.save_provider(AppType::Copilot, stored_provider("cp", R"({"env": {}})"));
  model::Provider desktop = stored_provider("cd", R"({"env": {"ANTHROPIC_BASE_URL": "https://x.example"}})");
  model::provider_meta_mut(desktop).provider_type_ = "github_copilot";
  table.save_provider(AppType::ClaudeDesktop, desktop);
  const auto before = files_under(home.path(), "zq-varnel.db");

  struct Case {
    AppType app;
    const char* id;
    const char* key;
  };
  for (const Case& c : {Case{AppType::WorkBuddy, "wb", "workbuddy.switch.official"},
                        Case{AppType::CodeBuddy, "cb", "codebuddy.official.not_a_model"},
                        Case{AppType::Copilot, "cp", "copilot.switch.unsupported"},
                        Case{AppType::ClaudeDesktop, "cd", "switch.desktop_needs_routing"}}) {
    const AppError e = error_of([&] { run(c.app, c.id); });
    EXPECT_EQ(e.key(), c.key) << model::as_str(c.app);
  }
  EXPECT_EQ(error_of([&] { run(AppType::OpenClaw, "nobody"); }).display(), "供应商 nobody 不存在");
  EXPECT_EQ(error_of([&] { run(AppType::Pi, "nobody"); }).display(), "无效输入: Pi provider 'nobody' not found");
  EXPECT_EQ(error_of([&] { run(AppType::Omp, "nobody"); }).display(), "配置错误: omp.errors.providerMissing");
  EXPECT_EQ(files_under(home.path(), "zq-varnel.db"), before);
}

TEST_F(ProviderSwitch, RoutedClaudeRebindsTheRouteAndKeepsTheDirectCurrent) {
  table.save_provider(AppType::Claude, stored_provider("p1", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "a"}})"));
  table.save_provider(AppType::Claude, stored_provider("p2", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "b"}})"));
  table.save_provider(AppType::Claude, stored_provider("off", R"({"env": {}})", "official"));
  table.set_current_provider(AppType::Claude, "p1");
  route_claude_to("p1");

  const SwitchResult done = run(AppType::Claude, "p2");
  EXPECT_EQ(done.route_, (RouteSwitchOutcome{"stack", true}));
  EXPECT_TRUE(done.warnings_.empty());
  EXPECT_EQ(rebinder.rebound_, std::vector<std::string>{"claude:p2"});
  EXPECT_EQ(database::get_effective_current_provider(db, AppType::Claude), "p1");
  EXPECT_FALSE(sfs::exists(tools::get_claude_settings_path()));

  EXPECT_EQ(error_of([&] { run(AppType::Claude, "off"); }).key(), "switch.official_blocked_by_proxy");
  rebinder.failure_ = "listener down";
  EXPECT_EQ(error_of([&] { run(AppType::Claude, "p2"); }).display(), "切换路由失败: listener down");

  // without route handling a routed switch fails clearly and writes nothing
  ProviderServiceState bare{db};
  EXPECT_EQ(error_of([&] { switch_provider(bare, AppType::Claude, "p2"); }).display(),
            "切换路由失败: route handling is not available");
  EXPECT_EQ(rebinder.rebound_.size(), 2u);

  // a save of a routed application's provider refreshes the routed clients; without route handling the
  // saved row stays and the refresh fails with its text
  bool saved = false;
  EXPECT_EQ(error_of([&] {
              refresh_routed_clients_after_save(bare, AppType::Claude, table.get_provider_by_id("p2", AppType::Claude).value(),
                                                [&] { saved = true; });
            }).display(),
            "route handling is not available");
  EXPECT_TRUE(saved);
  EXPECT_EQ(apply_provider_edit(state, AppType::Claude, stored_provider("p2", R"({"env": {}})"), nullptr), true);
}

TEST_F(ProviderSwitch, FailedLiveWriteRestoresTheRowUnlessTheJournalHoldsIt) {
  const model::Provider old_row = stored_provider("p", R"({"v": "old"})");
  const model::Provider new_row = stored_provider("p", R"({"v": "new"})");
  const std::exception_ptr failure = std::make_exception_ptr(AppError::message("write failed"));
  struct Case {
    const char* name;
    bool with_backup;
    bool journal_pending;
    std::optional<std::string> stored;  // the row's "v" afterwards, none when deleted
  };
  for (const Case& c : {Case{"backup saved back", true, false, "old"}, Case{"new row deleted", false, false, std::nullopt},
                        Case{"journal completes it", true, true, "new"}, Case{"journal keeps new row", false, true, "new"}}) {
    table.save_provider(AppType::Claude, new_row);
    if (c.journal_pending) mode::write_pending_intent(paths::app_data_dir(), "claude", mode::Pending{"switch", {}, {}, false});
    const AppError e = error_of([&] {
      finish_provider_live_write(state, AppType::Claude, "p", c.with_backup ? &old_row : nullptr, failure);
    });
    EXPECT_EQ(e.display(), "write failed") << c.name;
    const std::optional<model::Provider> stored = table.get_provider_by_id("p", AppType::Claude);
    EXPECT_EQ(stored ? std::optional<std::string>(stored->settings_config_.at("v").as_string().c_str()) : std::nullopt,
              c.stored)
        << c.name;
    mode::write_pending_intent(paths::app_data_dir(), "claude", std::nullopt);
    table.delete_provider(AppType::Claude, "p");
  }
  EXPECT_TRUE(finish_provider_live_write(state, AppType::Claude, "p", nullptr, nullptr));
}

TEST_F(ProviderSwitch, AdditiveSwitchMarksTheRowOnceAndUndoesTheWriteWhenThatFails) {
  const sfs::path config = tools::get_opencode_config_dir() / "opencode.json";
  const std::string before = R"({"provider": {"o1": {"npm": "old-pkg", "models": {"a": {}}}}, "theme": "x"})";
  write_file(config, before);
  const char* fragment = R"({"npm": "new-pkg", "models": {"b": {}}})";
  table.save_provider(AppType::OpenCode, stored_provider("o1", fragment));

  // the save fails: the file gets back the entry it held before, not an empty slot
  refuse_provider_writes();
  const AppError e = error_of([&] { run(AppType::OpenCode, "o1"); });
  EXPECT_EQ(e.display().rfind("Failed to persist live_config_managed for 'o1' after writing live config; live changes "
                              "were rolled back: ",
                              0),
            0u)
      << e.display();
  EXPECT_EQ(read_file(config), before);
  {
    auto conn = db.lock_conn();
    ASSERT_EQ(sqlite3_exec(conn.get(), "DROP TRIGGER pst_no_insert; DROP TRIGGER pst_no_update;", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }

  EXPECT_EQ(run(AppType::OpenCode, "o1"), SwitchResult{});
  EXPECT_EQ(json::parse(read_file(config)).at("provider").at("o1"), J(fragment));
  EXPECT_EQ(table.get_provider_by_id("o1", AppType::OpenCode)->meta_->live_config_managed_, true);

  // already managed: the file is written again without saving the row (a refusing database does not matter)
  write_file(config, before);
  refuse_provider_writes();
  EXPECT_EQ(run(AppType::OpenCode, "o1"), SwitchResult{});
  EXPECT_EQ(json::parse(read_file(config)).at("provider").at("o1"), J(fragment));
}

TEST_F(ProviderSwitch, HermesModelSectionFollowsTheSwitchAndItsFailureIsAWarning) {
  write_file(tools::get_hermes_config_path(), "model:\n  default: old\n  base_url: https://keep.example\n");
  table.save_provider(AppType::Hermes, stored_provider("h", R"({"baseUrl": "https://h.example", "api": "openai",
      "models": [{"id": " a "}]})"));
  table.save_provider(AppType::Hermes, stored_provider("bare", R"({"baseUrl": "https://b.example", "api": "openai"})"));

  EXPECT_EQ(run(AppType::Hermes, "h"), SwitchResult{});
  const json::value model = formats::yaml_to_json_value(*tools::hermes_read_config().get("model"));
  EXPECT_EQ(model, J(R"({"default": "a", "base_url": "https://keep.example", "provider": "h"})"));
  // a provider without models keeps the default and takes the provider
  EXPECT_EQ(run(AppType::Hermes, "bare"), SwitchResult{});
  EXPECT_EQ(formats::yaml_to_json_value(*tools::hermes_read_config().get("model")),
            J(R"({"default": "a", "base_url": "https://keep.example", "provider": "bare"})"));

  state.hermes_model_defaults = [](const model::Provider&) { throw AppError::message("no model section"); };
  EXPECT_EQ(run(AppType::Hermes, "h").warnings_, std::vector<std::string>{"hermes_model_defaults_failed:h"});
}

TEST_F(ProviderSwitch, OmoVariantsExcludeEachOther) {
  table.save_provider(AppType::OpenCode, stored_provider("omo-a", R"({"agents": {}})", "omo"));
  table.save_provider(AppType::OpenCode, stored_provider("omo-slim-b", R"({"agents": {}})", "omo-slim"));
  EXPECT_EQ(run(AppType::OpenCode, "omo-a"), SwitchResult{});
  EXPECT_EQ(omo.calls_, (std::vector<std::string>{"omo:write", "omo-slim:clear"}));

  // the other variant's clean-up fails: still a switch, with the warning
  omo.calls_.clear();
  omo.fail_clear_ = true;
  EXPECT_EQ(run(AppType::OpenCode, "omo-slim-b").warnings_, std::vector<std::string>{"omo_variant_cleanup_failed:omo-slim-b"});
  EXPECT_EQ(table.get_current_id_in_category(AppType::OpenCode, "omo-slim"), "omo-slim-b");
  EXPECT_EQ(table.get_current_id_in_category(AppType::OpenCode, "omo"), std::nullopt);

  // the variant's file cannot be written: the flags go back to the slim provider
  omo.fail_clear_ = false;
  omo.fail_write_ = true;
  EXPECT_EQ(error_of([&] { run(AppType::OpenCode, "omo-a"); }).display(), "write failed");
  EXPECT_EQ(table.get_current_id_in_category(AppType::OpenCode, "omo-slim"), "omo-slim-b");
  EXPECT_EQ(table.get_current_id_in_category(AppType::OpenCode, "omo"), std::nullopt);
}

TEST_F(ProviderSwitch, CopilotEntryReplacesItsOwnModelsAndKeepsTheOthers) {
  const sfs::path path = tools::get_copilot_providers_path();
  write_file(path, R"({"providers": [{"name": "keep", "type": "openai"}, {"name": "cp", "type": "old"}],
    "models": [{"id": "k1", "provider": "keep"}, {"id": "old", "provider": "cp"}], "extra": 1})");
  table.save_provider(AppType::Copilot,
                      stored_provider("cp", R"({"provider": {"type": "anthropic", "baseUrl": "https://c.example"},
                                           "models": [{"id": "m1"}, {"id": "m2"}]})"));

  EXPECT_EQ(run(AppType::Copilot, "cp"), SwitchResult{});
  EXPECT_EQ(json::parse(read_file(path)),
            J(R"({"providers": [{"name": "keep", "type": "openai"},
                                {"name": "cp", "type": "anthropic", "baseUrl": "https://c.example"}],
                  "models": [{"id": "k1", "provider": "keep"}, {"id": "m1", "provider": "cp"}, {"id": "m2", "provider": "cp"}],
                  "extra": 1})"));
  EXPECT_EQ(table.get_provider_by_id("cp", AppType::Copilot)->meta_->live_config_managed_, true);

  // a row that cannot be saved puts the file back
  const std::string written = read_file(path);
  table.save_provider(AppType::Copilot, stored_provider("cp", R"({"provider": {"type": "openai", "baseUrl": "https://d.example"},
                                                             "models": [{"id": "m3"}]})"));
  refuse_provider_writes();
  EXPECT_NE(error_of([&] { run(AppType::Copilot, "cp"); }).display().find("disk says no"), std::string::npos);
  EXPECT_EQ(read_file(path), written);
}

TEST_F(ProviderSwitch, GuardsTakeTheRightLocks) {
  EXPECT_FALSE(lock_and_settle_app(state, AppType::OpenCode).has_value());
  EXPECT_FALSE(acquire_native_app_lock(AppType::Claude).has_value());
  {
    std::optional<mode::SwitchLock::Guard> claude = lock_and_settle_app(state, AppType::Claude);
    ASSERT_TRUE(claude && claude->owns_lock());
    EXPECT_EQ(claude->key(), "claude");
    std::optional<mode::SwitchLock::Guard> kimi = acquire_native_app_lock(AppType::Kimi);
    ASSERT_TRUE(kimi && kimi->owns_lock());
    EXPECT_FALSE(mode::SwitchLock::try_acquire("kimi").owns_lock());
  }
  // agy holds its native lock already: only the settled check, no second lock
  std::optional<mode::SwitchLock::Guard> agy = acquire_native_app_lock(AppType::Agy);
  EXPECT_FALSE(guard_native_operation(state, AppType::Agy).has_value());
  EXPECT_EQ(reapply_current_provider(state, AppType::Claude), std::nullopt);
}

TEST(CodexModelProvider, ReadsTheTopLevelValue) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  for (const Case& c : {Case{"", "openai"}, Case{"model = \"m\"\n", "openai"}, Case{"model_provider = \"  \"\n", "openai"},
                        Case{"model_provider = \" custom \"\n", "custom"}, Case{"model_provider = 3\n", "openai"},
                        Case{"[x]\nmodel_provider = \"custom\"\n", "openai"}, Case{"model_provider = [", std::nullopt}})
    EXPECT_EQ(codex_model_provider_of(c.text), c.expected) << c.text;
}

TEST(CodexHistoryNotice, OnlyBetweenTheTwoBuiltInBucketsWithThreadsAndWithoutUnification) {
  TempHome home;
  settings::reset_settings_store_for_tests();
  const sfs::path dir = home / ".codex";
  write_file(dir / "config.toml", "model_provider = \"custom\"\n");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "state_5.sqlite").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE threads (id TEXT, model_provider TEXT);"
                         "INSERT INTO threads VALUES ('a', 'openai'), ('b', 'openai'), ('c', 'acme');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  EXPECT_EQ(codex_history_provider_notice("openai"), (CodexHistorySplit{"openai", "custom", 2}));
  EXPECT_EQ(codex_history_provider_notice(std::nullopt), std::nullopt);
  EXPECT_EQ(codex_history_provider_notice("acme"), std::nullopt);
  EXPECT_EQ(codex_history_provider_notice("custom"), std::nullopt);
  write_file(dir / "config.toml", "model_provider = \"openai\"\n");
  EXPECT_EQ(codex_history_provider_notice("custom"), std::nullopt);  // no thread under "custom"

  write_file(dir / "config.toml", "model_provider = \"custom\"\n");
  settings::modify_settings([](settings::AppSettings& s) { s.unify_codex_session_history_ = true; });
  EXPECT_EQ(codex_history_provider_notice("openai"), std::nullopt);
  settings::reset_settings_store_for_tests();
}

}  // namespace
