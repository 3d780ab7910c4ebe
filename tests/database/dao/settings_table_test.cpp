// The settings table: generic keys, the typed feature switches through the cache, and the flag keys.
#include <gtest/gtest.h>

#include "dao_fixture.h"
#include "database/dao/settings_table.h"

namespace vellmar::database {
namespace {

using namespace dbtest;

class SettingsTable : public DaoTest {};

TEST_F(SettingsTable, FeatureRecordsDefaultWhenMissingOrPartial) {
  EXPECT_EQ(database::SettingsTable(db).get_optimizer_config(), model::OptimizerConfig{});
  EXPECT_FALSE(database::SettingsTable(db).get_optimizer_config().enabled_);
  EXPECT_TRUE(database::SettingsTable(db).get_optimizer_config().cache_injection_);
  EXPECT_EQ(database::SettingsTable(db).get_rectifier_config(), model::RectifierConfig{});
  EXPECT_EQ(database::SettingsTable(db).get_privacy_filter_config(), model::PrivacyFilterConfig{});
  EXPECT_EQ(database::SettingsTable(db).get_log_config().level_, "info");
  EXPECT_EQ(database::SettingsTable(db).get_copilot_optimizer_config().warmup_model_, "gpt-5-mini");

  database::SettingsTable(db).set_setting("optimizer_config", "{}");
  EXPECT_EQ(database::SettingsTable(db).get_optimizer_config(), model::OptimizerConfig{});
  database::SettingsTable(db).set_setting("optimizer_config", R"({"enabled":true})");
  model::OptimizerConfig on;
  on.enabled_ = true;
  EXPECT_EQ(database::SettingsTable(db).get_optimizer_config(), on);
  database::SettingsTable(db).set_setting("copilot_optimizer_config", R"({"warmupModel":"m","stripThinking":false})");
  EXPECT_EQ(database::SettingsTable(db).get_copilot_optimizer_config().warmup_model_, "m");
  EXPECT_FALSE(database::SettingsTable(db).get_copilot_optimizer_config().strip_thinking_);
}

TEST_F(SettingsTable, WritesAreSeenThroughTheCacheAndStoredCompact) {
  EXPECT_TRUE(database::SettingsTable(db).get_rectifier_config().enabled_);  // cached default
  model::RectifierConfig off;
  off.enabled_ = false;
  off.request_media_heuristic_ = false;
  database::SettingsTable(db).set_rectifier_config(off);
  EXPECT_EQ(database::SettingsTable(db).get_rectifier_config(), off);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'rectifier_config'"),
            R"({"enabled":false,"requestThinkingSignature":true,"requestThinkingBudget":true,"requestMediaFallback":true,"requestMediaHeuristic":false})");

  model::LogConfig log;
  log.level_ = "debug";
  database::SettingsTable(db).set_log_config(log);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'log_config'"), R"({"enabled":true,"level":"debug"})");
  model::PrivacyFilterConfig privacy{true, true};
  database::SettingsTable(db).set_privacy_filter_config(privacy);
  EXPECT_EQ(database::SettingsTable(db).get_privacy_filter_config(), privacy);
  model::OptimizerConfig opt{true, false, true};
  database::SettingsTable(db).set_optimizer_config(opt);
  EXPECT_EQ(database::SettingsTable(db).get_optimizer_config(), opt);

  // a change made outside the typed writers is seen too
  EXPECT_TRUE(database::SettingsTable(db).get_setting_cached("privacy_filter_config"));
  sql("DELETE FROM settings WHERE key = 'privacy_filter_config'");
  EXPECT_EQ(database::SettingsTable(db).get_privacy_filter_config(), model::PrivacyFilterConfig{});
}

TEST_F(SettingsTable, UnreadableStoredRecordsFailWithTheirPrefixAndStay) {
  struct Case {
    const char* key;
    std::function<void()> read;
    const char* prefix;
  };
  const Case cases[] = {
      {"log_config", [&] { database::SettingsTable(db).get_log_config(); }, "解析日志配置失败: "},
      {"rectifier_config", [&] { database::SettingsTable(db).get_rectifier_config(); }, "解析整流器配置失败: "},
      {"optimizer_config", [&] { database::SettingsTable(db).get_optimizer_config(); }, "解析优化器配置失败: "},
      {"privacy_filter_config", [&] { database::SettingsTable(db).get_privacy_filter_config(); },
       "解析隐私过滤器配置失败: "},
      {"copilot_optimizer_config", [&] { database::SettingsTable(db).get_copilot_optimizer_config(); },
       "解析 Copilot 优化器配置失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    for (const char* stored : {"{oops", R"({"enabled":"yes"})"}) {
      database::SettingsTable(db).set_setting(c.key, stored);
      try {
        c.read();
        ADD_FAILURE() << "no error";
      } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), AppError::Kind::Database);
        EXPECT_TRUE(e.text().starts_with(c.prefix)) << e.text();
      }
      EXPECT_EQ(database::SettingsTable(db).get_setting(c.key), stored);
    }
  }
}

TEST_F(SettingsTable, FlagsSnippetsProfilesAndProxyUrl) {
  EXPECT_FALSE(database::SettingsTable(db).get_setting("nothing"));
  EXPECT_FALSE(database::SettingsTable(db).get_bool_setting("nothing"));
  for (auto [stored, expected] : std::vector<std::pair<const char*, bool>>{{"true", true}, {"1", true}, {"TRUE", false}, {"yes", false}}) {
    database::SettingsTable(db).set_setting("flag", stored);
    EXPECT_EQ(database::SettingsTable(db).get_bool_setting("flag"), expected) << stored;
  }
  database::SettingsTable(db).delete_setting("flag");
  EXPECT_FALSE(database::SettingsTable(db).get_setting("flag"));

  // cleared flag: stored as "true", removed rather than "false"; only exactly "true" counts
  EXPECT_TRUE(database::SettingsTable(db).get_common_config_state(AppType::Codex));
  database::SettingsTable(db).set_common_config_cleared(AppType::Codex, true);
  EXPECT_EQ(database::SettingsTable(db).get_setting("common_config_codex_cleared"), "true");
  EXPECT_FALSE(database::SettingsTable(db).get_common_config_state(AppType::Codex));
  database::SettingsTable(db).set_common_config_cleared(AppType::Codex, false);
  EXPECT_FALSE(database::SettingsTable(db).get_setting("common_config_codex_cleared"));
  database::SettingsTable(db).set_setting("common_config_codex_cleared", "1");
  EXPECT_FALSE(database::SettingsTable(db).is_common_config_cleared(AppType::Codex));
  database::SettingsTable(db).set_common_config_cleared(AppType::Codex, false);

  database::SettingsTable(db).set_common_config_snippet(AppType::ClaudeDesktop, std::string("  a = 1\n"));
  EXPECT_EQ(database::SettingsTable(db).get_setting("common_config_claude-desktop"), "  a = 1\n");
  EXPECT_EQ(database::SettingsTable(db).get_common_config_snippet(AppType::ClaudeDesktop), "  a = 1\n");
  EXPECT_FALSE(database::SettingsTable(db).get_common_config_state(AppType::ClaudeDesktop));
  database::SettingsTable(db).set_common_config_snippet(AppType::ClaudeDesktop, std::nullopt);
  EXPECT_TRUE(database::SettingsTable(db).get_common_config_state(AppType::ClaudeDesktop));

  EXPECT_FALSE(database::SettingsTable(db).is_common_config_legacy_migrated());
  database::SettingsTable(db).set_common_config_legacy_migrated(true);
  EXPECT_EQ(database::SettingsTable(db).get_setting("common_config_legacy_migrated_v1"), "true");
  EXPECT_TRUE(database::SettingsTable(db).is_common_config_legacy_migrated());
  database::SettingsTable(db).set_common_config_legacy_migrated(false);
  EXPECT_FALSE(database::SettingsTable(db).get_setting("common_config_legacy_migrated_v1"));

  database::SettingsTable(db).set_current_profile_id("codex", std::string("prof-1"));
  EXPECT_EQ(database::SettingsTable(db).get_setting("current_profile_id_codex"), "prof-1");
  EXPECT_EQ(database::SettingsTable(db).get_current_profile_id("codex"), "prof-1");
  database::SettingsTable(db).set_current_profile_id("codex", std::nullopt);
  EXPECT_FALSE(database::SettingsTable(db).get_current_profile_id("codex"));

  database::SettingsTable(db).set_global_proxy_url(std::string("  http://127.0.0.1:7890 \n"));
  EXPECT_EQ(database::SettingsTable(db).get_setting_cached("global_proxy_url"), "http://127.0.0.1:7890");
  database::SettingsTable(db).set_global_proxy_url(std::string("   "));
  EXPECT_FALSE(database::SettingsTable(db).get_setting("global_proxy_url"));
  database::SettingsTable(db).set_global_proxy_url(std::string("socks5://h:1"));
  database::SettingsTable(db).set_global_proxy_url(std::nullopt);
  EXPECT_FALSE(database::SettingsTable(db).get_setting("global_proxy_url"));
}

}  // namespace
}  // namespace vellmar::database
