// Saving an edited Antigravity provider: which write config.json gets in each mode, the editor's edits of
// the file, the sign-in, and the row put back when the live step fails.
#include "services/direct/agy_live.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "mode/controller.h"
#include "mode/state.h"
#include "model/provider.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using vellmar::testing::read_file;
using vellmar::testing::write_file;

model::Provider agu_provider(std::string id, std::string_view settings, std::string category = "") {
  model::Provider p;
  p.id_ = id;
  p.name_ = id;
  p.category_ = std::move(category);
  p.settings_config_ = J(settings);
  return p;
}

class AguSignIn : public services::direct::AgySignIn {
 public:
  void switch_to_provider_account(const model::Provider& provider) override { asked_.push_back(provider.id_); }
  std::vector<std::string> asked_;
};

class AgyUpdate : public ::testing::Test {
 protected:
  AgyUpdate() { settings::reset_settings_store_for_tests(); }
  ~AgyUpdate() override { settings::reset_settings_store_for_tests(); }

  json::value config_json() { return J(read_file(config)); }
  std::string stored_key(std::string_view id) {
    std::optional<model::Provider> p = table.get_provider_by_id(id, model::AppType::Agy);
    return p ? json::to_compact(p->settings_config_.at("env").at("GEMINI_API_KEY")) : "<none>";
  }
  // The editor's save: base showed {"theme":"dark"} in config.json, the user made it "light".
  static services::direct::AgyEditorSaveInput theme_save(formats::ConflictPolicy policy) {
    return {J(R"({"env": {"GEMINI_API_KEY": "old"}, "liveConfig": {"theme": "dark"}})"), policy};
  }
  static model::Provider edited(std::string id, std::string key) {
    return agu_provider(std::move(id), R"({"env": {"GEMINI_API_KEY": ")" + key + R"("}, "liveConfig": {"theme": "light"}})");
  }

  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table{db};
  std::filesystem::path config = paths::get_home_dir() / ".gemini" / "config" / "config.json";
  AguSignIn sign_in;
  std::vector<std::string> refreshed;
  services::direct::AgyRouteRefresh refresh = [this](std::string_view id) -> std::optional<std::string> {
    refreshed.emplace_back(id);
    return std::nullopt;
  };
};

TEST_F(AgyUpdate, DirectModeWritesWhatTheCurrentProviderNeeds) {
  write_file(config, R"({"theme": "dark"})");
  const auto save = theme_save(formats::ConflictPolicy::Refuse);

  // nothing current: a "switch" that makes the provider current, edits included; "liveConfig" not stored
  services::direct::update_agy_provider(db, &sign_in, edited("a", "ka"), save, refresh);
  EXPECT_EQ(database::get_effective_current_provider(db, model::AppType::Agy), "a");
  EXPECT_EQ(json::to_compact(config_json().at("theme")), R"("light")");
  EXPECT_EQ(json::to_compact(config_json().at("gateway").at("apiKey")), R"("ka")");
  EXPECT_FALSE(table.get_provider_by_id("a", model::AppType::Agy)->settings_config_.as_object().contains("liveConfig"));

  // current: re-applied from the stored version
  write_file(config, R"({"theme": "dark"})");
  services::direct::update_agy_provider(
      db, &sign_in, agu_provider("a", R"({"env": {"GEMINI_API_KEY": "ka2"}, "gateway": {"caCertPath": "/a.pem"}})"),
      std::nullopt, refresh);
  EXPECT_EQ(json::to_compact(config_json().at("gateway").at("apiKey")), R"("ka2")");
  EXPECT_EQ(json::to_compact(config_json().at("caCertPath")), R"("/a.pem")");
  EXPECT_EQ(json::to_compact(config_json().at("theme")), R"("dark")");

  // another provider current: only the edits reach the file
  table.save_provider(model::AppType::Agy, agu_provider("b", R"({"env": {"GEMINI_API_KEY": "kb"}})"));
  write_file(config, R"({"theme": "dark", "caCertPath": "/a.pem"})");
  services::direct::update_agy_provider(db, &sign_in, edited("b", "kb2"), save, refresh);
  EXPECT_EQ(json::to_compact(config_json()), R"({"theme":"light","caCertPath":"/a.pem"})");
  EXPECT_EQ(stored_key("b"), R"("kb2")");
  EXPECT_EQ(database::get_effective_current_provider(db, model::AppType::Agy), "a");
  EXPECT_TRUE(sign_in.asked_.empty());
  EXPECT_TRUE(refreshed.empty());
}

TEST_F(AgyUpdate, FailedLiveStepPutsTheRowBack) {
  table.save_provider(model::AppType::Agy, agu_provider("a", R"({"env": {"GEMINI_API_KEY": "old"}})"));
  write_file(config, R"({"theme": "blue"})");  // changed since the editor loaded it

  const AppError e = error_of([&] {
    services::direct::update_agy_provider(db, &sign_in, edited("a", "new"), theme_save(formats::ConflictPolicy::Refuse),
                                          refresh);
  });
  EXPECT_NE(e.display().find("theme"), std::string::npos) << e.display();
  EXPECT_EQ(stored_key("a"), R"("old")");
  EXPECT_EQ(read_file(config), R"({"theme": "blue"})");
  // a provider that was not stored before is removed again
  (void)error_of([&] {
    services::direct::update_agy_provider(db, &sign_in, edited("n", "kn"), theme_save(formats::ConflictPolicy::Refuse),
                                          refresh);
  });
  EXPECT_EQ(stored_key("n"), "<none>");

  // refusals before anything is saved: settings that do not check out, a "liveConfig" that is not an object
  EXPECT_EQ(error_of([&] {
              services::direct::update_agy_provider(
                  db, &sign_in, agu_provider("a", R"({"env": {"GOOGLE_GEMINI_BASE_URL": "https://x"}})"), std::nullopt,
                  refresh);
            }).key(),
            "gemini.validation.missing_api_key");
  EXPECT_EQ(error_of([&] {
              services::direct::update_agy_provider(
                  db, &sign_in, agu_provider("a", R"({"env": {"GEMINI_API_KEY": "x"}, "liveConfig": 5})"),
                  theme_save(formats::ConflictPolicy::Refuse), refresh);
            }).display(),
            "config.json 必须是 JSON 对象，现在是：5 (config.json must be a JSON object, got: 5)");
  EXPECT_EQ(stored_key("a"), R"("old")");
}

TEST_F(AgyUpdate, RoutedModeRefreshesTheRouteAndMovesTheSignIn) {
  const char* official = R"({"env": {"GEMINI_API_KEY": "acct-1"}})";
  table.save_provider(model::AppType::Agy, agu_provider("o", official, "official"));
  services::direct::switch_agy_provider(db, nullptr, "o", refresh);
  mode::ModeState routed;
  routed.mode_ = mode::Mode::Proxy;
  routed.attached_ = true;
  mode::run_app_mode_operation(db, model::AppType::Agy, mode::pending_target_for_state(routed));

  // same account: no sign-in move; the route is refreshed
  services::direct::update_agy_provider(db, &sign_in, agu_provider("o", official, "official"), std::nullopt, refresh);
  EXPECT_TRUE(sign_in.asked_.empty());
  EXPECT_EQ(refreshed, std::vector<std::string>{"o"});

  // another bound account on the current provider moves the sign-in
  services::direct::update_agy_provider(db, &sign_in, agu_provider("o", R"({"env": {"GEMINI_API_KEY": " acct-2 "}})", "official"),
                                        std::nullopt, refresh);
  EXPECT_EQ(sign_in.asked_, std::vector<std::string>{"o"});

  // a reported route failure is the error's text, and the row goes back
  services::direct::AgyRouteRefresh failing = [](std::string_view) -> std::optional<std::string> { return "no listener"; };
  EXPECT_EQ(error_of([&] {
              services::direct::update_agy_provider(
                  db, &sign_in, agu_provider("o", R"({"env": {"GEMINI_API_KEY": "acct-3"}})", "official"), std::nullopt,
                  failing);
            }).display(),
            "no listener");
  EXPECT_EQ(stored_key("o"), R"(" acct-2 ")");
}

}  // namespace
