// Direct writes of Gemini CLI and Antigravity through the journal, against real files in a temporary home.
#include "services/direct/agy_live.h"
#include "services/direct/gemini_live.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/error.h"
#include "core/paths.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "mode/operation.h"
#include "model/provider.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/provider_fixture.h"
#include "support/temp_home.h"
#include "tools/gemini/gemini_dirs.h"

namespace {

using vellmar::testing::stored_provider;

using namespace vellmar;
using vellmar::testing::read_file;
using vellmar::testing::write_file;

// Antigravity's gateway file under the temporary home.
std::filesystem::path gad_config_path() { return paths::get_home_dir() / ".gemini" / "config" / "config.json"; }

class GeminiAgyDirect : public ::testing::Test {
 protected:
  GeminiAgyDirect() { settings::reset_settings_store_for_tests(); }
  ~GeminiAgyDirect() override { settings::reset_settings_store_for_tests(); }

  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
};

TEST_F(GeminiAgyDirect, GeminiEnvKeepsUserLinesAndBecomesOwnerOnly) {
  const auto env = tools::get_gemini_env_path();
  write_file(env, "BAR=2\n");
  ASSERT_EQ(::chmod(env.c_str(), 0644), 0);  // an existing file readable by others is tightened

  const tools::GeminiLiveTarget plan = tools::gemini_provider_live_target(stored_provider(
      "gm", R"({"env": {"GEMINI_API_KEY": "k", "GOOGLE_GEMINI_BASE_URL": "https://g.example", "GEMINI_MODEL": "m",
                "FOO": "1", "PORT": 8080}, "config": {"model": {"name": "pro"}}})"));
  services::direct::switch_gemini_direct(db, plan, std::nullopt);
  EXPECT_EQ(read_file(env), "BAR=2\nGEMINI_API_KEY=k\nGOOGLE_GEMINI_BASE_URL=https://g.example\nGEMINI_MODEL=m\n");
  EXPECT_EQ(mode_of(env), 0600u);
  const json::value settings = J(read_file(tools::get_gemini_settings_path()));
  EXPECT_EQ(json::to_compact(settings), R"({"security":{"auth":{"selectedType":"gemini-api-key"}},"model":{"name":"pro"}})");
  EXPECT_EQ(mode_of(tools::get_gemini_settings_path()), 0644u);  // not a secret file

  // Routed: the placeholder is the only key, the user's line still stays.
  services::direct::switch_gemini_direct(db, tools::build_gemini_takeover_plan(plan, "http://127.0.0.1:15721", "PROXY_MANAGED"),
                                         std::nullopt);
  EXPECT_EQ(read_file(env), "BAR=2\nGEMINI_API_KEY=PROXY_MANAGED\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:15721\nGEMINI_MODEL=m\n");
  EXPECT_EQ(mode_of(env), 0600u);
  EXPECT_FALSE(mode::read_live_operation_state(paths::app_data_dir(), "gemini"));
}

TEST_F(GeminiAgyDirect, GeminiRefusalsAndEmptyPlansTouchNothing) {
  const auto env = tools::get_gemini_env_path();
  write_file(env, "BAR=2\n");
  tools::GeminiLiveTarget bad;
  bad.env_ = {{"GEMINI_API_KEY", "k\nBAR=evil"}};
  bad.selected_type_ = "gemini-api-key";
  EXPECT_EQ(error_of([&] { services::direct::switch_gemini_direct(db, bad, std::nullopt); }).kind(),
            AppError::Kind::InvalidInput);
  EXPECT_EQ(read_file(env), "BAR=2\n");
  EXPECT_FALSE(std::filesystem::exists(tools::get_gemini_settings_path()));

  // without a plan the operation only journals and commits
  EXPECT_TRUE(services::direct::switch_gemini_direct(db, std::nullopt, std::nullopt).empty());
  EXPECT_EQ(read_file(env), "BAR=2\n");
  EXPECT_FALSE(std::filesystem::exists(tools::get_gemini_settings_path()));
}

TEST_F(GeminiAgyDirect, SecretFilesAreTightenedNeverWidened) {
  const auto config = gad_config_path();
  const model::Provider provider = stored_provider("ag", R"({"env": {"GEMINI_API_KEY": "k"}})");
  for (auto [before, after] : {std::pair<mode_t, mode_t>{0644, 0600}, {0640, 0600}, {0600, 0600}, {0400, 0400}}) {
    write_file(config, "{}");
    ASSERT_EQ(::chmod(config.c_str(), before), 0);
    services::direct::apply_agy_direct(db, nullptr, provider, std::nullopt);
    EXPECT_EQ(mode_of(config), after) << std::oct << before;
  }
}

TEST_F(GeminiAgyDirect, AntigravityReappliedOverItselfKeepsItsGateway) {
  const model::Provider provider = stored_provider(
      "ag", R"({"env": {"GEMINI_API_KEY": "k", "GOOGLE_GEMINI_BASE_URL": "https://relay.example"},
               "gateway": {"wireProtocol": " openai ", "caCertPath": "/ca.pem"}})");
  write_file(gad_config_path(), R"({"theme": "dark"})");
  for (int round = 0; round < 2; ++round) {
    services::direct::apply_agy_direct(db, &provider, provider, std::nullopt);
    const json::value config = J(read_file(gad_config_path()));
    EXPECT_EQ(json::to_compact(config.at("theme")), R"("dark")");
    EXPECT_EQ(json::to_compact(config.at("caCertPath")), R"("/ca.pem")");
    EXPECT_EQ(json::to_compact(config.at("gateway").at("wireProtocol")), R"("openai")");
    EXPECT_EQ(json::to_compact(config.at("gateway").at("apiKey")), R"("k")");
  }
}

}  // namespace

namespace {

// Records the accounts asked for; fails for a chosen provider.
class GadFakeSignIn : public services::direct::AgySignIn {
 public:
  void switch_to_provider_account(const model::Provider& provider) override {
    if (provider.id_ == fail_for_) throw AppError::message("sign-in unavailable");
    asked_.push_back(provider.id_);
  }
  std::vector<std::string> asked_;
  std::string fail_for_;
};

TEST_F(GeminiAgyDirect, AntigravitySwitchMovesTheSignInThenTheGateway) {
  const database::ProviderTable table(db);
  table.save_provider(model::AppType::Agy,
                      stored_provider("a", R"({"env": {"GEMINI_API_KEY": "ka"}, "gateway": {"caCertPath": "/a.pem"}})"));
  table.save_provider(model::AppType::Agy, stored_provider("b", R"({"env": {"GEMINI_API_KEY": "kb"}})"));
  table.save_provider(model::AppType::Agy, stored_provider("bad", R"({"env": {"GOOGLE_GEMINI_BASE_URL": "https://x"}})"));
  GadFakeSignIn sign_in;
  const auto config = gad_config_path();
  const services::direct::AgyRouteRefresh no_route;

  services::direct::switch_agy_provider(db, &sign_in, "a", no_route);
  EXPECT_EQ(database::get_effective_current_provider(db, model::AppType::Agy), "a");
  services::direct::switch_agy_provider(db, &sign_in, "b", no_route);
  EXPECT_EQ(sign_in.asked_, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(database::get_effective_current_provider(db, model::AppType::Agy), "b");
  // the previous provider's CA path goes with it
  EXPECT_EQ(read_file(config).find("/a.pem"), std::string::npos) << read_file(config);
  EXPECT_NE(read_file(config).find("\"kb\""), std::string::npos);

  // refusals before the file: a missing provider, settings that do not check out, a failing sign-in
  const std::string before = read_file(config);
  EXPECT_EQ(error_of([&] { services::direct::switch_agy_provider(db, &sign_in, "nope", no_route); }).text(),
            "供应商 nope 不存在");
  EXPECT_EQ(error_of([&] { services::direct::switch_agy_provider(db, &sign_in, "bad", no_route); }).key(),
            "gemini.validation.missing_api_key");
  sign_in.fail_for_ = "a";
  EXPECT_EQ(error_of([&] { services::direct::switch_agy_provider(db, &sign_in, "a", no_route); }).text(),
            "sign-in unavailable");
  EXPECT_EQ(read_file(config), before);
  EXPECT_EQ(database::get_effective_current_provider(db, model::AppType::Agy), "b");

  // switching to the current provider still writes, with that provider as its own previous one
  write_file(config, R"({"theme": 1})");
  services::direct::switch_agy_provider(db, nullptr, "b", no_route);
  EXPECT_NE(read_file(config).find("\"kb\""), std::string::npos) << read_file(config);
}

}  // namespace
