// Provider health rows and the old takeover backups.
#include <gtest/gtest.h>

#include "dao_fixture.h"
#include "database/dao/provider_health.h"
#include "database/dao/providers.h"

namespace vellmar::database {
namespace {

using namespace dbtest;

class ProviderHealthTable : public DaoTest {
 protected:
  void SetUp() override {
    ProviderTable(db).save_provider(AppType::Claude, make_provider("p"));
    ProviderTable(db).save_provider(AppType::Codex, make_provider("p"));
  }
  ProviderHealth health() { return database::ProviderHealthTable(db).get_provider_health("p", AppType::Claude); }
};

TEST_F(ProviderHealthTable, AFreshProviderIsHealthyWithoutARow) {
  ProviderHealth h = health();
  EXPECT_EQ(h.provider_id_, "p");
  EXPECT_EQ(h.app_type_, "claude");
  EXPECT_TRUE(h.is_healthy_);
  EXPECT_EQ(h.consecutive_failures_, 0u);
  EXPECT_FALSE(h.last_success_at_ || h.last_failure_at_ || h.last_error_);
  EXPECT_FALSE(h.updated_at_.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_health"), 0);
  h.updated_at_ = "T";
  EXPECT_EQ(model::to_text(h),
            R"({"provider_id":"p","app_type":"claude","is_healthy":true,"consecutive_failures":0,"last_success_at":null,"last_failure_at":null,"last_error":null,"updated_at":"T"})");
}

TEST_F(ProviderHealthTable, FailuresCountUpToTheThresholdAndASuccessResets) {
  for (std::uint32_t n = 1; n <= 4; ++n) {
    database::ProviderHealthTable(db).update_provider_health("p", AppType::Claude, false, 4,
                                                             "err " + std::to_string(n));
    ProviderHealth h = health();
    EXPECT_EQ(h.consecutive_failures_, n);
    EXPECT_EQ(h.is_healthy_, n < 4) << n;
    EXPECT_EQ(h.last_error_, "err " + std::to_string(n));
    EXPECT_FALSE(h.last_success_at_);
  }
  const auto failed_at = health().last_failure_at_;
  ASSERT_TRUE(failed_at);
  database::ProviderHealthTable(db).update_provider_health("p", AppType::Claude, true, 4, std::nullopt);
  ProviderHealth ok = health();
  EXPECT_TRUE(ok.is_healthy_);
  EXPECT_EQ(ok.consecutive_failures_, 0u);
  EXPECT_EQ(ok.last_failure_at_, failed_at);
  EXPECT_TRUE(ok.last_success_at_);
  EXPECT_FALSE(ok.last_error_);

  database::ProviderHealthTable(db).update_provider_health("p", AppType::Claude, false, 4, std::nullopt);
  EXPECT_EQ(health().last_success_at_, ok.last_success_at_);

  for (std::uint32_t threshold : {1u, 0u}) {
    database::ProviderHealthTable(db).update_provider_health("p", AppType::Codex, true, threshold, std::nullopt);
    database::ProviderHealthTable(db).update_provider_health("p", AppType::Codex, false, threshold, std::nullopt);
    EXPECT_FALSE(database::ProviderHealthTable(db).get_provider_health("p", AppType::Codex).is_healthy_) << threshold;
  }
}

TEST_F(ProviderHealthTable, AnUnreadableCountIsAnErrorNotAReset) {
  database::ProviderHealthTable(db).update_provider_health("p", AppType::Claude, false, 4, std::nullopt);
  database::ProviderHealthTable(db).update_provider_health("p", AppType::Claude, false, 4, std::nullopt);
  sql("UPDATE provider_health SET consecutive_failures = 'two'");
  EXPECT_THROW(database::ProviderHealthTable(db).update_provider_health("p", AppType::Claude, false, 4, std::nullopt),
               AppError);
  EXPECT_EQ(text("SELECT consecutive_failures FROM provider_health"), "two");
  EXPECT_THROW(health(), AppError);
}

TEST_F(ProviderHealthTable, ClearingAndCascade) {
  database::ProviderHealthTable(db).update_provider_health("p", AppType::Claude, false, 4, std::nullopt);
  database::ProviderHealthTable(db).update_provider_health("p", AppType::Codex, false, 4, std::nullopt);
  {
    LogCapture log;
    database::ProviderHealthTable(db).clear_provider_health_for_app(AppType::Codex);
    EXPECT_EQ(log.count("[debug] Cleared provider health records for app codex"), 1u);
  }
  EXPECT_EQ(rows("SELECT app_type FROM provider_health"), std::vector<std::string>{"claude"});
  ProviderTable(db).delete_provider(AppType::Claude, "p");
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_health"), 0);
  database::ProviderHealthTable(db).update_provider_health("p", AppType::Codex, false, 4, std::nullopt);
  LogCapture log;
  database::ProviderHealthTable(db).clear_all_provider_health();
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_health"), 0);
  EXPECT_EQ(log.count("Cleared all provider health records"), 1u);
}

TEST_F(ProviderHealthTable, LiveBackupsAreReadAndDeleted) {
  EXPECT_FALSE(database::ProviderHealthTable(db).get_live_backup(AppType::Claude));
  sql("INSERT INTO proxy_live_backup (app_type, original_config, backed_up_at) VALUES ('claude', '{\"env\":{}}', 'then')");
  EXPECT_EQ(database::ProviderHealthTable(db).get_live_backup(AppType::Claude),
            (LiveConfigBackup{"claude", R"({"env":{}})", "then"}));
  LogCapture log;
  database::ProviderHealthTable(db).delete_live_backup(AppType::Claude);
  EXPECT_EQ(log.count("已删除 claude Live 配置备份"), 1u);
  EXPECT_FALSE(database::ProviderHealthTable(db).get_live_backup(AppType::Claude));
}

}  // namespace
}  // namespace vellmar::database
