// The provider list commands as `vellmar invoke` runs them in a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "model/provider.h"
#include "settings/settings_store.h"
#include "support/run_vellmar.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/kimi/kimi_config.h"

namespace vellmar::commands {
namespace {

using model::AppType;
using testing::RunResult;
namespace sfs = std::filesystem;

class ProviderListInvoke : public ::testing::Test {
 protected:
  ProviderListInvoke() { settings::reset_settings_store_for_tests(); }
  ~ProviderListInvoke() override { settings::reset_settings_store_for_tests(); }

  testing::TempHome home;
  testing::ScopedEnv kimi_home{"KIMI_CODE_HOME", nullptr};

  RunResult invoke(std::string command, std::string args) {
    return testing::run_vellmar({"invoke", std::move(command), std::move(args)}, home.path());
  }
  // Stores providers before any run opens the database; `current` is made the current one.
  void seed(AppType app, const std::vector<std::string>& ids, const std::string& current) {
    database::Database db = database::Database::init(paths::get_app_config_dir() / database::DB_FILE_NAME);
    database::ProviderTable table(db);
    std::size_t sort = 0;
    for (const std::string& id : ids) {
      model::Provider p;
      p.id_ = id;
      p.name_ = id;
      p.settings_config_ = json::object{{"env", json::object{{"ANTHROPIC_BASE_URL", "https://" + id}}}};
      p.sort_index_ = sort++;
      table.save_provider(app, p);
    }
    if (!current.empty()) table.set_current_provider(app, current);
  }
};

TEST_F(ProviderListInvoke, KimiCatalogueIsMergedIntoTheList) {
  const sfs::path config = tools::get_kimi_config_path();
  const std::string beta =
      "[providers.beta]\ntype = \"anthropic\"\nbase_url = \"https://beta.example\"\napi_key = \"kb\"\n\n"
      "[models.b-main]\nprovider = \"beta\"\nmodel = \"b\"\nmax_context_size = 2000\n";
  testing::write_file(config,
                      "[providers.alpha]\ntype = \"openai\"\nbase_url = \"https://alpha.example/v1\"\napi_key = \"ka\"\n\n"
                      "[models.a-one]\nprovider = \"alpha\"\nmodel = \"a1\"\nmax_context_size = 1000\n\n"
                      "[models.orphan]\nprovider = \"gamma\"\nmodel = \"o\"\nmax_context_size = 1000\n\n" +
                          beta);

  RunResult r = invoke("get_providers", R"({"app":"kimi"})");
  ASSERT_EQ(r.code, 0) << r.err;
  json::value listed = json::parse(r.out);
  ASSERT_EQ(listed.as_object().size(), 2u) << r.out;
  for (const char* id : {"alpha", "beta"}) {
    const json::value& p = listed.at(id);
    EXPECT_EQ(p.at("name"), json::value(id));
    EXPECT_EQ(p.at("meta").at("liveConfigManaged"), json::value(true)) << id;
  }
  EXPECT_EQ(json::to_compact(listed.at("alpha").at("settingsConfig").at("models")),
            R"({"a-one":{"provider":"alpha","model":"a1","max_context_size":1000}})");
  EXPECT_EQ(json::to_compact(listed.at("beta").at("settingsConfig").at("models")),
            R"({"b-main":{"provider":"beta","model":"b","max_context_size":2000}})");

  // Gone from the file: the row stays, with its last settings, no longer managed.
  testing::write_file(config, beta);
  r = invoke("get_providers", R"({"app":"kimi"})");
  ASSERT_EQ(r.code, 0) << r.err;
  listed = json::parse(r.out);
  EXPECT_EQ(listed.at("alpha").at("meta").at("liveConfigManaged"), json::value(false));
  EXPECT_EQ(listed.at("alpha").at("settingsConfig").at("provider").at("api_key"), json::value("ka"));
  EXPECT_EQ(listed.at("beta").at("meta").at("liveConfigManaged"), json::value(true));
}

TEST_F(ProviderListInvoke, ApplicationIdIsParsedFirst) {
  seed(AppType::Claude, {"p1", "p2"}, "p1");
  RunResult r = invoke("get_providers", R"({"app":" Claude"})");
  ASSERT_EQ(r.code, 0) << r.err;
  json::value listed = json::parse(r.out);
  std::vector<std::string> ids;
  for (const auto& item : listed.as_object()) ids.emplace_back(item.key());
  ASSERT_GE(ids.size(), 2u) << r.out;
  EXPECT_EQ(ids[0], "p1");
  EXPECT_EQ(ids[1], "p2");
  for (std::size_t i = 2; i < ids.size(); ++i) EXPECT_TRUE(database::is_official_seed_id(ids[i])) << ids[i];
  RunResult plain = invoke("get_providers", R"({"app":"claude"})");
  EXPECT_EQ(plain.out, r.out);

  const std::string allowed =
      "claude, claude-desktop, codex, gemini, grokbuild, opencode, openclaw, hermes, pi, mcode, kimi, dsh, agy, omp, "
      "copilot, workbuddy, codebuddy, zcode";
  for (const char* command : {"get_providers", "get_current_provider", "get_unreadable_providers"}) {
    r = invoke(command, R"({"app":"foo"})");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "不支持的应用标识: 'foo'。可选值: " + allowed + "。 (Unsupported app id: 'foo'. Allowed: " + allowed +
                         ".)\n")
        << command;
  }

  r = invoke("get_unreadable_providers", R"({"app":"claude"})");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(ProviderListInvoke, CurrentProvider) {
  seed(AppType::OpenCode, {"oc"}, "oc");
  RunResult r = invoke("get_current_provider", R"({"app":"opencode"})");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "\"\"\n");

  // The settings name a provider that no longer exists: the database's current row answers, and the
  // settings stop naming it.
  seed(AppType::Claude, {"p1", "p2"}, "p2");
  const sfs::path settings = home / ".vellmar/settings.json";
  testing::write_file(settings, R"({"currentProviderClaude":"gone"})");
  r = invoke("get_current_provider", R"({"app":"claude"})");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "\"p2\"\n");
  EXPECT_EQ(testing::read_file(settings).find("gone"), std::string::npos) << testing::read_file(settings);

  r = invoke("get_current_provider", R"({"app":"gemini"})");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "\"\"\n");
}

}  // namespace
}  // namespace vellmar::commands
