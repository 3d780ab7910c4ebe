#include "database/dao/proxy.h"

#include <gtest/gtest.h>

#include <limits>

#include "dao_fixture.h"
#include "platform/credentials.h"
#include "settings/settings_store.h"

namespace vellmar::database::dbtest {
namespace {

class ProxyTable : public DaoTest {};

TEST_F(ProxyTable, EachApplicationReadsItsSeededRowInTheRecordsJsonForm) {
  struct Case {
    const char* app;
    const char* json;
  };
  const Case cases[] = {
      {"claude",
       R"({"appType":"claude","enabled":false,"autoFailoverEnabled":false,"maxRetries":6,)"
       R"("streamingFirstByteTimeout":90,"streamingIdleTimeout":180,"nonStreamingTimeout":600,)"
       R"("circuitFailureThreshold":8,"circuitSuccessThreshold":3,"circuitTimeoutSeconds":90,)"
       R"("circuitErrorRateThreshold":0.7,"circuitMinRequests":15})"},
      {"codex",
       R"({"appType":"codex","enabled":false,"autoFailoverEnabled":false,"maxRetries":3,)"
       R"("streamingFirstByteTimeout":60,"streamingIdleTimeout":120,"nonStreamingTimeout":600,)"
       R"("circuitFailureThreshold":4,"circuitSuccessThreshold":2,"circuitTimeoutSeconds":60,)"
       R"("circuitErrorRateThreshold":0.6,"circuitMinRequests":10})"},
      {"gemini",
       R"({"appType":"gemini","enabled":false,"autoFailoverEnabled":false,"maxRetries":5,)"
       R"("streamingFirstByteTimeout":60,"streamingIdleTimeout":120,"nonStreamingTimeout":600,)"
       R"("circuitFailureThreshold":4,"circuitSuccessThreshold":2,"circuitTimeoutSeconds":60,)"
       R"("circuitErrorRateThreshold":0.6,"circuitMinRequests":10})"},
      {"grokbuild",
       R"({"appType":"grokbuild","enabled":false,"autoFailoverEnabled":false,"maxRetries":3,)"
       R"("streamingFirstByteTimeout":60,"streamingIdleTimeout":120,"nonStreamingTimeout":600,)"
       R"("circuitFailureThreshold":4,"circuitSuccessThreshold":2,"circuitTimeoutSeconds":60,)"
       R"("circuitErrorRateThreshold":0.6,"circuitMinRequests":10})"},
      {"agy",
       R"({"appType":"agy","enabled":false,"autoFailoverEnabled":false,"maxRetries":3,)"
       R"("streamingFirstByteTimeout":60,"streamingIdleTimeout":120,"nonStreamingTimeout":600,)"
       R"("circuitFailureThreshold":4,"circuitSuccessThreshold":2,"circuitTimeoutSeconds":60,)"
       R"("circuitErrorRateThreshold":0.6,"circuitMinRequests":10})"},
      // No row: the generic defaults under the requested id, on every call.
      {"claude-desktop",
       R"({"appType":"claude-desktop","enabled":false,"autoFailoverEnabled":false,"maxRetries":3,)"
       R"("streamingFirstByteTimeout":60,"streamingIdleTimeout":120,"nonStreamingTimeout":600,)"
       R"("circuitFailureThreshold":4,"circuitSuccessThreshold":2,"circuitTimeoutSeconds":60,)"
       R"("circuitErrorRateThreshold":0.6,"circuitMinRequests":10})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    EXPECT_EQ(model::to_text(database::ProxyConfigTable(db).get_proxy_config_for_app(c.app)), c.json);
    EXPECT_EQ(model::to_text(database::ProxyConfigTable(db).get_proxy_config_for_app(c.app)), c.json);
    EXPECT_EQ(model::from_text<AppProxyConfig>(c.json),
              database::ProxyConfigTable(db).load_proxy_config_for_app(c.app));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_config"), 5);
}

TEST_F(ProxyTable, RecordsRequireEveryKeyAndWriteANonFiniteRateAsNull) {
  EXPECT_EQ(model::to_text(GlobalProxyConfig{}),
            R"({"proxyEnabled":false,"listenAddress":"127.0.0.1","listenPort":15721,"enableLogging":true})");
  try {
    model::from_value<AppProxyConfig>(json::parse(R"({"appType":"codex","enabled":true,"extra":1})"));
    FAIL();
  } catch (const model::DecodeError& e) {
    EXPECT_EQ(e.message(), "missing field `autoFailoverEnabled`");
  }
  try {
    model::from_value<GlobalProxyConfig>(json::parse(R"({"proxyEnabled":true,"listenAddress":"x","listenPort":1})"));
    FAIL();
  } catch (const model::DecodeError& e) {
    EXPECT_EQ(e.message(), "missing field `enableLogging`");
  }
  AppProxyConfig c = default_proxy_config_for("codex");
  c.circuit_error_rate_threshold = std::numeric_limits<double>::infinity();
  EXPECT_NE(model::to_text(c).find(R"("circuitErrorRateThreshold":null)"), std::string::npos);
}

TEST_F(ProxyTable, UpdatesAreSeenThroughTheCacheAndMoveTheFailoverEpochOnlyOnAFlip) {
  AppProxyConfig c = database::ProxyConfigTable(db).get_proxy_config_for_app("codex");
  const auto epoch = db.auto_failover_epoch(AppType::Codex);

  c.max_retries = 9;
  database::ProxyConfigTable(db).update_proxy_config_for_app(c);
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_config_for_app("codex").max_retries, 9u);
  EXPECT_EQ(db.auto_failover_epoch(AppType::Codex), epoch);

  c.auto_failover_enabled = true;
  database::ProxyConfigTable(db).update_proxy_config_for_app(c);
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_config_for_app("codex"), c);
  EXPECT_EQ(db.auto_failover_epoch(AppType::Codex), epoch + 1);
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_takeover_flags("codex"), std::make_pair(false, true));

  database::ProxyConfigTable(db).set_proxy_takeover_flags("codex", true, false);
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_takeover_flags("codex"), std::make_pair(true, false));
  EXPECT_EQ(db.auto_failover_epoch(AppType::Codex), epoch + 2);
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_takeover_flags("kimi"), std::make_pair(false, false));
}

TEST_F(ProxyTable, UpdatesThatCannotBeStoredAreRefused) {
  // No row for claude-desktop: nothing would be stored, so the update does not answer success.
  AppProxyConfig desktop = database::ProxyConfigTable(db).get_proxy_config_for_app("claude-desktop");
  desktop.max_retries = 1;
  EXPECT_THROW(database::ProxyConfigTable(db).update_proxy_config_for_app(desktop), AppError);
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_config_for_app("claude-desktop").max_retries, 3u);

  // A non-finite threshold could never be read back from the UI's JSON.
  const std::string before = text("SELECT circuit_error_rate_threshold FROM proxy_config WHERE app_type = 'gemini'");
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    AppProxyConfig g = database::ProxyConfigTable(db).get_proxy_config_for_app("gemini");
    g.circuit_error_rate_threshold = bad;
    try {
      database::ProxyConfigTable(db).update_proxy_config_for_app(g);
      FAIL();
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput);
    }
  }
  EXPECT_EQ(text("SELECT circuit_error_rate_threshold FROM proxy_config WHERE app_type = 'gemini'"), before);
}

TEST_F(ProxyTable, ListenerSettingsGoToEveryRowAndAMissingClaudeRowIsReseeded) {
  database::ProxyConfigTable(db).update_global_proxy_config(GlobalProxyConfig{true, "0.0.0.0", 16000, false});
  EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_config WHERE proxy_enabled = 1 AND listen_address = '0.0.0.0' "
                  "AND listen_port = 16000 AND enable_logging = 0"),
            5);
  EXPECT_EQ(database::ProxyConfigTable(db).get_global_proxy_config(),
            (GlobalProxyConfig{true, "0.0.0.0", 16000, false}));

  sql("DELETE FROM proxy_config WHERE app_type = 'claude'");
  EXPECT_EQ(database::ProxyConfigTable(db).get_global_proxy_config(), GlobalProxyConfig{});
  EXPECT_EQ(count("SELECT COUNT(*) FROM proxy_config"), 5);
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_config_for_app("claude").max_retries, 6u);
}

TEST_F(ProxyTable, ListenAddressTakesTheDevicesClientHost) {
  settings::reset_settings_store_for_tests();
  platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
  database::ProxyConfigTable(db).update_global_proxy_config(GlobalProxyConfig{true, "0.0.0.0", 16001, true});
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_listen_addr(),
            std::make_pair(std::string("0.0.0.0"), std::uint16_t{16001}));
  settings::modify_settings([](settings::AppSettings& s) { s.proxy_client_host_ = "   "; });
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_listen_addr().first, "0.0.0.0");
  settings::modify_settings([](settings::AppSettings& s) { s.proxy_client_host_ = " box.lan "; });
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_listen_addr(),
            std::make_pair(std::string("box.lan"), std::uint16_t{16001}));
  sql("DELETE FROM proxy_config");
  EXPECT_EQ(database::ProxyConfigTable(db).get_proxy_listen_addr(),
            std::make_pair(std::string("box.lan"), std::uint16_t{15721}));
  settings::reset_settings_store_for_tests();
  platform::set_credential_store(nullptr);
}

TEST_F(ProxyTable, PricingModeIsCheckedTrimmedAndNeedsARow) {
  database::ProxyConfigTable(db).set_pricing_model_source(AppType::Codex, " request ");
  EXPECT_EQ(database::ProxyConfigTable(db).get_pricing_model_source("codex"), "request");
  try {
    database::ProxyConfigTable(db).set_pricing_model_source(AppType::Codex, "Request");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Localized);
    EXPECT_EQ(e.key(), "error.invalidPricingMode");
    EXPECT_EQ(e.en(), "Invalid pricing mode: Request");
    EXPECT_EQ(e.zh(), "无效计费模式: Request");
  }
  EXPECT_EQ(database::ProxyConfigTable(db).get_pricing_model_source("codex"), "request");

  // A missing row is inserted with the application's own seed before the update.
  sql("DELETE FROM proxy_config WHERE app_type = 'gemini'");
  database::ProxyConfigTable(db).set_pricing_model_source(AppType::Gemini, "response");
  EXPECT_EQ(database::ProxyConfigTable(db).load_proxy_config_for_app("gemini").max_retries, 5u);

  // The table cannot hold a row for claude-desktop: the setter fails instead of answering success.
  EXPECT_THROW(database::ProxyConfigTable(db).set_pricing_model_source(AppType::ClaudeDesktop, "request"), AppError);
  EXPECT_EQ(database::ProxyConfigTable(db).get_pricing_model_source("claude-desktop"), "response");
}

}  // namespace
}  // namespace vellmar::database::dbtest
