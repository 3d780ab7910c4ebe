#include "services/provider/pi_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "model/provider.h"
#include "services/provider/omp_catalogue.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/pi/pi_models.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class NativeCatalogue : public ::testing::Test {
 protected:
  NativeCatalogue() { settings::reset_settings_store_for_tests(); }
  ~NativeCatalogue() override { settings::reset_settings_store_for_tests(); }

  TempHome home;
  ScopedEnv pi_dir{"PI_CODING_AGENT_DIR", nullptr};
  ScopedEnv omp_a{"PI_CONFIG_DIR", nullptr};
  ScopedEnv omp_b{"OMP_PROFILE", nullptr};
  ScopedEnv omp_c{"PI_PROFILE", nullptr};
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table{db};
  sfs::path pi_models = home / ".pi/agent/models.json";
  sfs::path omp_models = home / ".omp/agent/models.yml";

  void sql(const std::string& text) {
    auto conn = db.lock_conn();
    database::exec(conn, text.c_str());
  }
  model::Provider row(AppType app, std::string_view id) {
    auto p = table.get_provider_by_id(id, app);
    EXPECT_TRUE(p) << id;
    return p.value_or(model::Provider{});
  }
  template <class Map>
  static std::vector<std::string> ids(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [id, p] : map) out.push_back(id);
    return out;
  }
};

TEST_F(NativeCatalogue, PiListMergesNewAndChangedEntriesOnce) {
  model::Provider kept;
  kept.id_ = "kept";
  kept.name_ = "Stored name";
  kept.settings_config_ = J(R"({"api":"old"})");
  table.save_provider(AppType::Pi, kept);
  model::Provider gone = kept;
  gone.id_ = "gone";
  table.save_provider(AppType::Pi, gone);

  write_file(pi_models, R"({
    // the user's catalogue
    "providers": {
      "kept": {"name": "   ", "api": "new"},
      "fresh": {"name": " Fresh ", "api": "x"},
      "plain": {"api": "y"},
    }
  })");
  auto listed = list_pi_providers(db);
  // The stored order: no sort index and no creation time, so by id.
  EXPECT_EQ(ids(listed), (std::vector<std::string>{"fresh", "gone", "kept", "plain"}));

  model::Provider k = row(AppType::Pi, "kept");
  EXPECT_EQ(k.name_, "Stored name") << "a blank entry name keeps the stored one";
  EXPECT_EQ(json::to_compact(k.settings_config_), R"({"name":"   ","api":"new"})");
  model::Provider f = row(AppType::Pi, "fresh");
  EXPECT_EQ(f.name_, " Fresh ");
  EXPECT_EQ(f.category_, "custom");
  EXPECT_EQ(f.icon_, "pi");
  EXPECT_FALSE(f.meta_ && f.meta_->live_config_managed_) << "the Pi merge leaves liveConfigManaged alone";
  EXPECT_EQ(row(AppType::Pi, "plain").name_, "plain");
  EXPECT_EQ(json::to_compact(row(AppType::Pi, "gone").settings_config_), R"({"api":"old"})");

  // Unchanged files: the second merge saves nothing.
  EXPECT_EQ(sync_pi_providers_from_native(db, tools::load_pi_state()), 0u);
}

TEST_F(NativeCatalogue, PiListShowsTheSavedCatalogWhenReadingOrMergingFails) {
  model::Provider p;
  p.id_ = "a";
  p.name_ = "A";
  p.settings_config_ = J("{}");
  table.save_provider(AppType::Pi, p);

  write_file(pi_models, "{ not json");
  {
    LogCapture log;
    EXPECT_EQ(ids(list_pi_providers(db)), std::vector<std::string>{"a"});
    EXPECT_TRUE(log.has_warning_containing("Failed to read Pi providers; showing saved catalog: 配置错误: Pi models file is not valid JSON/JSONC"));
  }

  // An undecodable row stops the merge; the list still shows the readable rows.
  p.id_ = "broken";
  table.save_provider(AppType::Pi, p);
  sql("UPDATE providers SET settings_config = '{bad' WHERE id = 'broken'");
  write_file(pi_models, R"({"providers": {"new": {}}})");
  LogCapture log;
  EXPECT_EQ(ids(list_pi_providers(db)), std::vector<std::string>{"a"});
  EXPECT_TRUE(log.has_warning_containing("Failed to sync Pi providers from native config: "));
  EXPECT_FALSE(table.get_provider_by_id("new", AppType::Pi).has_value());
}

TEST_F(NativeCatalogue, NormalizationKeepsOnlyUsageAndPartnerFields) {
  model::Provider p;
  p.in_failover_queue_ = true;
  normalize_native_catalogue_provider(p);
  EXPECT_FALSE(p.in_failover_queue_);
  EXPECT_FALSE(p.meta_.has_value());

  model::ProviderMeta meta;
  meta.usage_script_ = model::UsageScript{};
  meta.usage_script_->code_ = "return 1";
  meta.is_partner_ = true;
  meta.partner_promotion_key_ = "promo";
  meta.live_config_managed_ = true;
  meta.common_config_enabled_ = true;
  meta.api_format_ = "openai";
  meta.custom_endpoints_["https://x"] = {};
  p.meta_ = meta;
  normalize_native_catalogue_provider(p);
  model::ProviderMeta expected;
  expected.usage_script_ = meta.usage_script_;
  expected.is_partner_ = true;
  expected.partner_promotion_key_ = "promo";
  EXPECT_EQ(*p.meta_, expected);
}

TEST_F(NativeCatalogue, OmpListMergesAndChangesPutTheFileBackWhenTheRowFails) {
  write_file(omp_models, "providers:\n  a:\n    name: Alpha\n    baseUrl: https://a\n");
  EXPECT_EQ(ids(list_omp_providers(db)), std::vector<std::string>{"a"});
  EXPECT_EQ(row(AppType::Omp, "a").name_, "Alpha");
  EXPECT_EQ(row(AppType::Omp, "a").icon_, "omp");
  EXPECT_EQ(sync_omp_providers_from_native(db), 0u);

  model::Provider b;
  b.id_ = "b";
  b.name_ = "B";
  b.settings_config_ = J(R"({"baseUrl":"https://b"})");
  b.in_failover_queue_ = true;
  prepare_omp_provider(b);
  EXPECT_FALSE(b.in_failover_queue_);
  EXPECT_TRUE(omp_save_provider(db, "b", b.settings_config_, true, b));
  EXPECT_TRUE(row(AppType::Omp, "b").settings_config_.is_object());
  const std::string with_b = read_file(omp_models);
  EXPECT_NE(with_b.find("  b:\n    baseUrl: \"https://b\"\n"), std::string::npos) << with_b;

  // The row save fails after the write: the file comes back as it was.
  sql("CREATE TRIGGER refuse_c BEFORE INSERT ON providers WHEN NEW.id = 'c' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  model::Provider c = b;
  c.id_ = "c";
  AppError e = error_of([&] { omp_save_provider(db, "c", c.settings_config_, true, c); });
  EXPECT_EQ(e.kind(), AppError::Kind::Database);
  EXPECT_EQ(read_file(omp_models), with_b);

  omp_delete_provider(db, "a");
  EXPECT_FALSE(table.get_provider_by_id("a", AppType::Omp).has_value());
  EXPECT_EQ(read_file(omp_models).find("Alpha"), std::string::npos);

  model::Provider invalid = b;
  invalid.settings_config_ = J(R"({"baseUrl":""})");
  EXPECT_EQ(error_of([&] { prepare_omp_provider(invalid); }).text(), "omp.errors.invalidProvider");
}

}  // namespace
