#include "services/provider/provider_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "model/provider.h"
#include "services/provider/provider_current.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/dsh/dsh_provider_read.h"
#include "tools/mcode/mcode_config.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;
using vellmar::testing::LogCapture;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class ProviderList : public ::testing::Test {
 protected:
  ProviderList() { settings::reset_settings_store_for_tests(); }
  ~ProviderList() override { settings::reset_settings_store_for_tests(); }

  TempHome home;
  ScopedEnv copilot_home{"COPILOT_HOME", nullptr};
  ScopedEnv copilot_providers{"COPILOT_PROVIDERS_CONFIG", nullptr};
  ScopedEnv dsh_home{"DSH_HOME", nullptr};
  ScopedEnv mcode_a{"VOZIRID_DATA_DIR", nullptr};
  ScopedEnv mcode_b{"VARUD_DATA_DIR", nullptr};
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table{db};
  sfs::path providers_json = home / ".copilot/providers.json";

  void sql(const std::string& text) {
    auto conn = db.lock_conn();
    database::exec(conn, text.c_str());
  }
  // Any further write of the application's rows fails.
  void refuse_writes(AppType app) {
    const std::string app_id(model::as_str(app));
    sql("CREATE TRIGGER refuse_insert BEFORE INSERT ON providers WHEN NEW.app_type = '" + app_id +
        "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    sql("CREATE TRIGGER refuse_update BEFORE UPDATE ON providers WHEN NEW.app_type = '" + app_id +
        "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  void store(AppType app, std::string_view id, std::string_view settings, std::size_t sort,
             std::optional<std::string> category = std::nullopt) {
    model::Provider p;
    p.id_ = std::string(id);
    p.name_ = "stored " + std::string(id);
    p.settings_config_ = J(settings);
    p.sort_index_ = sort;
    p.category_ = std::move(category);
    table.save_provider(app, p);
  }
  model::Provider row(AppType app, std::string_view id) {
    auto p = table.get_provider_by_id(id, app);
    EXPECT_TRUE(p) << id;
    return p.value_or(model::Provider{});
  }
  static std::optional<bool> managed(const model::Provider& p) {
    return p.meta_ ? p.meta_->live_config_managed_ : std::nullopt;
  }
  template <class Map>
  static std::vector<std::string> ids(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [id, p] : map) out.push_back(id);
    return out;
  }
};

TEST_F(ProviderList, CopilotMergeUpgradesMergesAndSavesOnlyChanges) {
  write_file(providers_json,
             R"({"providers":[{"name":"relay","type":"openai","baseUrl":"https://r"},{"name":"fresh","baseUrl":"https://f"}],)"
             R"("models":[{"provider":"relay","id":"m1"},{"provider":"fresh","id":"f1"},{"provider":"nobody","id":"x"}]})");
  store(AppType::Copilot, "relay",
        R"({"env":{"COPILOT_PROVIDER_BASE_URL":"https://old","COPILOT_MODEL":"m0"},"reasoningEffort":"high"})", 0);
  const char* official = R"({"env":{"COPILOT_PROVIDER_BASE_URL":"https://o"}})";
  store(AppType::Copilot, "fresh", official, 1, "official");
  store(AppType::Copilot, "bare", R"({"env":{}})", 2);
  store(AppType::Copilot, "gone", R"({"provider":{"baseUrl":"https://g"},"models":[]})", 3);

  auto listed = list_providers(db, AppType::Copilot);
  EXPECT_EQ(ids(listed), (std::vector<std::string>{"relay", "fresh", "bare", "gone"}));
  // The legacy env form is upgraded, then the catalogue entry replaces provider and models; other keys stay.
  EXPECT_EQ(json::to_compact(row(AppType::Copilot, "relay").settings_config_),
            R"({"provider":{"type":"openai","baseUrl":"https://r"},"models":[{"id":"m1"}],"reasoningEffort":"high"})");
  EXPECT_EQ(managed(row(AppType::Copilot, "relay")), true);
  // An official card with the catalogue's name is neither upgraded nor merged.
  EXPECT_EQ(json::to_compact(row(AppType::Copilot, "fresh").settings_config_), json::to_compact(J(official)));
  EXPECT_EQ(managed(row(AppType::Copilot, "fresh")), false);
  EXPECT_EQ(managed(row(AppType::Copilot, "bare")), false);
  EXPECT_EQ(managed(row(AppType::Copilot, "gone")), false);
  EXPECT_EQ(json::to_compact(listed.find("relay")->settings_config_),
            json::to_compact(row(AppType::Copilot, "relay").settings_config_));

  // Unchanged files: the second listing changes no row.
  refuse_writes(AppType::Copilot);
  EXPECT_EQ(ids(list_providers(db, AppType::Copilot)), (std::vector<std::string>{"relay", "fresh", "bare", "gone"}));

  // An unreadable providers.json leaves every row as it is.
  write_file(providers_json, "{not json");
  LogCapture logs;
  EXPECT_EQ(list_providers(db, AppType::Copilot).size(), 4u);
  EXPECT_TRUE(logs.has_warning_containing("Could not refresh Copilot providers.json: ")) << logs.warnings().size();
}

TEST_F(ProviderList, CopilotNewEntriesAndAMissingFile) {
  write_file(providers_json, R"({"providers":[{"name":"b","baseUrl":"https://b"},{"name":"a","baseUrl":"https://a"}]})");
  store(AppType::Copilot, "kept", R"({"provider":{"baseUrl":"https://k"},"models":[]})", 0);
  auto listed = list_providers(db, AppType::Copilot);
  EXPECT_EQ(ids(listed), (std::vector<std::string>{"kept", "b", "a"}));
  EXPECT_EQ(row(AppType::Copilot, "b").name_, "b");
  EXPECT_EQ(json::to_compact(row(AppType::Copilot, "b").settings_config_),
            R"({"provider":{"baseUrl":"https://b"},"models":[]})");
  EXPECT_EQ(managed(row(AppType::Copilot, "a")), true);

  sfs::remove(providers_json);
  list_providers(db, AppType::Copilot);
  for (const char* id : {"kept", "b", "a"}) EXPECT_EQ(managed(row(AppType::Copilot, id)), false) << id;
  // The row keeps its last settings.
  EXPECT_EQ(json::to_compact(row(AppType::Copilot, "b").settings_config_),
            R"({"provider":{"baseUrl":"https://b"},"models":[]})");
}

TEST_F(ProviderList, AnUndecodableRowStopsTheMergeButNotTheList) {
  write_file(providers_json, R"({"providers":[{"name":"new","baseUrl":"https://n"}]})");
  store(AppType::Copilot, "good", R"({"provider":{"baseUrl":"https://g"}})", 0);
  store(AppType::Copilot, "bad", "{}", 1);
  sql("UPDATE providers SET settings_config = '{broken' WHERE id = 'bad'");

  LogCapture logs;
  EXPECT_EQ(ids(list_providers(db, AppType::Copilot)), (std::vector<std::string>{"good"}));
  EXPECT_TRUE(logs.has_warning_containing("Not merging Copilot providers.json: "));
  EXPECT_FALSE(table.get_provider_by_id("new", AppType::Copilot).has_value());
  EXPECT_EQ(managed(row(AppType::Copilot, "good")), std::nullopt);

  auto unreadable = list_unreadable_providers(db, AppType::Copilot);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].id_, "bad");
  EXPECT_EQ(unreadable[0].name_, "stored bad");
  EXPECT_FALSE(unreadable[0].error_.empty());
  EXPECT_TRUE(list_unreadable_providers(db, AppType::Claude).empty());

  // The generic merge falls back the same way.
  store(AppType::MCode, "m", "{}", 0);
  sql("UPDATE providers SET meta = '{broken' WHERE id = 'm' AND app_type = 'mcode'");
  EXPECT_TRUE(merge_native_catalogue_providers(db, AppType::MCode, J(R"({"x":{}})").as_object(), {}).empty());
  EXPECT_TRUE(logs.has_warning_containing("Not merging native mcode providers: "));
}

TEST_F(ProviderList, GenericMergeSavesEveryProviderAndStopsAtAFailedSave) {
  store(AppType::MCode, "stored", R"({"old":true})", 0);
  store(AppType::MCode, "vanished", R"({"old":true})", 1);
  const json::object catalogue =
      J(R"({"new-a":{"name":"","x":1},"stored":{"name":"Renamed","x":2},"new-b":{"name":7}})").as_object();

  auto merged = merge_native_catalogue_providers(db, AppType::MCode, catalogue, {});
  EXPECT_EQ(ids(merged), (std::vector<std::string>{"stored", "vanished", "new-a", "new-b"}));
  EXPECT_EQ(row(AppType::MCode, "new-a").name_, "");  // a string name, even empty
  EXPECT_EQ(row(AppType::MCode, "new-b").name_, "new-b");
  EXPECT_EQ(row(AppType::MCode, "stored").name_, "Renamed");
  EXPECT_EQ(json::to_compact(row(AppType::MCode, "stored").settings_config_), R"({"name":"Renamed","x":2})");
  EXPECT_EQ(managed(row(AppType::MCode, "stored")), true);
  EXPECT_EQ(managed(row(AppType::MCode, "vanished")), false);
  EXPECT_EQ(json::to_compact(row(AppType::MCode, "vanished").settings_config_), R"({"old":true})");

  // A refused save fails the merge; the providers saved before it stay saved.
  sql("CREATE TRIGGER refuse_c BEFORE INSERT ON providers WHEN NEW.id = 'new-c' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const json::object changed = J(R"({"stored":{"x":3},"new-c":{}})").as_object();
  AppError e = error_of([&] { merge_native_catalogue_providers(db, AppType::MCode, changed, {}); });
  EXPECT_EQ(e.kind(), AppError::Kind::Database);
  EXPECT_EQ(json::to_compact(row(AppType::MCode, "stored").settings_config_), R"({"x":3})");
  EXPECT_EQ(managed(row(AppType::MCode, "new-a")), false);
}

TEST_F(ProviderList, ListingFailsOnlyForTheGenericCatalogueRead) {
  write_file(tools::get_mcode_config_path(), "custom_provider: [unclosed\n");
  store(AppType::MCode, "m", "{}", 0);
  EXPECT_THROW(list_providers(db, AppType::MCode), AppError);

  // A plain application is a read, never a write.
  store(AppType::Claude, "c", R"({"env":{}})", 0);
  refuse_writes(AppType::Claude);
  EXPECT_EQ(ids(list_providers(db, AppType::Claude)), (std::vector<std::string>{"c"}));
}

TEST_F(ProviderList, DshProvidersReadBackFromTheProfiles) {
  const sfs::path dsh = home / ".dsh";
  write_file(dsh / ".credentials.yaml", "version: 1\nrefs:\n  ZQ_VARNEL_DSH_RELAY: sk-stored\n");
  write_file(dsh / "profiles/web/cordis.patch.yml",
             "- id: llm-pi-ai\n"
             "  config:\n"
             "    providers:\n"
             "      relay:\n"
             "        displayName: Relay\n"
             "        baseURL: https://relay.example/v1\n"
             "        apiKeyEnv: ZQ_VARNEL_DSH_RELAY\n"
             "        api: openai-completions\n"
             "        models:\n"
             "          - {id: m1, contextWindow: 1000, maxTokens: 100, input: [text], reasoningEfforts: {low: null}}\n"
             "          - {id: m2, reasoningEfforts: false}\n"
             "          - {noid: true}\n");
  // A profile other than the primary one that does not parse is skipped; its providers do not count.
  write_file(dsh / "profiles/headless/cordis.patch.yml", "- id: llm-pi-ai\n  config: [\n");

  LogCapture logs;
  json::object read = tools::read_dsh_providers();
  EXPECT_EQ(json::to_compact(read),
            R"({"relay":{"displayName":"Relay","baseURL":"https://relay.example/v1","apiKeyEnv":"ZQ_VARNEL_DSH_RELAY",)"
            R"("api":"openai-completions","models":{"m1":{"id":"m1","contextWindow":1000,"maxTokens":100,"input":["text"],)"
            R"("reasoningEfforts":{"low":null},"limit":{"context":1000,"output":100},"reasoning":true,)"
            R"("modalities":{"input":["text"],"output":["text"]}},"m2":{"id":"m2","reasoningEfforts":false,"limit":{},)"
            R"("reasoning":false}},"name":"Relay","options":{"baseURL":"https://relay.example/v1","apiKey":"sk-stored",)"
            R"("headers":{}}}})");
  EXPECT_TRUE(logs.has_warning_containing("跳过无法解析的 DeepSeek Harness profile "));

  // The primary profile's failure fails the read.
  write_file(dsh / "profiles/web/cordis.patch.yml", "- id: llm-pi-ai\n  config:\n    providers: {7: {}}\n");
  AppError e = error_of([] { tools::read_dsh_providers(); });
  EXPECT_EQ(e.text(), "Invalid DeepSeek Harness provider id");
}

TEST_F(ProviderList, CurrentProviderByApplication) {
  store(AppType::OpenCode, "oc", "{}", 0);
  table.set_current_provider(AppType::OpenCode, "oc");
  EXPECT_EQ(current_provider(db, AppType::OpenCode), "");
  EXPECT_EQ(current_provider(db, AppType::Claude), "");

  store(AppType::Claude, "p1", R"({"env":{}})", 0);
  table.set_current_provider(AppType::Claude, "p1");
  EXPECT_EQ(current_provider(db, AppType::Claude), "p1");

  // Copilot: the provider before the first "/" of the default model, when providers.json declares it.
  write_file(providers_json, R"({"providers":[{"name":"relay","baseUrl":"https://r"}]})");
  write_file(home / ".copilot/settings.json", R"({"model":" relay/m1 "})");
  EXPECT_EQ(current_provider(db, AppType::Copilot), "relay");
  write_file(home / ".copilot/settings.json", R"({"model":"other/m1"})");
  EXPECT_EQ(current_provider(db, AppType::Copilot), "");
  write_file(home / ".copilot/settings.json", "{broken");
  LogCapture logs;
  EXPECT_EQ(native_current_provider_id(db, AppType::Copilot), std::nullopt);
  EXPECT_TRUE(logs.has_warning_containing("读取 GitHub Copilot CLI 默认模型失败: "));
}

}  // namespace
