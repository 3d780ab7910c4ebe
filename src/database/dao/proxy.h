// The proxy configuration table `proxy_config` (`ProxyConfigTable`) and the
// JSON forms of its two records: one application's options (`AppProxyConfig`) and the listener settings
// (`GlobalProxyConfig`).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "database/proxy_config.h"
#include "model/record.h"
#include "model/app_type.h"

namespace vellmar::database {

class Database;

// Keys: appType, enabled, autoFailoverEnabled, maxRetries, streamingFirstByteTimeout, streamingIdleTimeout,
// nonStreamingTimeout, circuitFailureThreshold, circuitSuccessThreshold, circuitTimeoutSeconds,
// circuitErrorRateThreshold (null when not finite), circuitMinRequests; all required on input.
VELLMAR_RECORD(AppProxyConfig);
// Keys: proxyEnabled, listenAddress, listenPort, enableLogging; all required on input.
VELLMAR_RECORD(GlobalProxyConfig);

// The seeded options of the applications that have a row, in seeding order.
extern const std::array<AppProxyConfig, 5> PROXY_CONFIG_SEEDS;

// The options a new row of `app` gets: its seed, or the generic defaults with `appType` set.
AppProxyConfig default_proxy_config_for(std::string_view app);

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class ProxyConfigTable {
 public:
  explicit ProxyConfigTable(const Database& db) : db_(db) {}

  // `app` is the application's id text.
  void ensure_proxy_config_rows() const;
  // Through the proxy-configuration cache. A missing row seeds the table and gives the generic defaults.
  AppProxyConfig get_proxy_config_for_app(std::string_view app) const;
  AppProxyConfig load_proxy_config_for_app(std::string_view app) const;
  // Refuses a non-finite error-rate threshold and an application without a row.
  void update_proxy_config_for_app(const AppProxyConfig& config) const;
  // (takeover switch, automatic failover); (false, false) on any failure.
  std::pair<bool, bool> get_proxy_takeover_flags(std::string_view app) const;
  void set_proxy_takeover_flags(std::string_view app, bool enabled, bool auto_failover) const;
  GlobalProxyConfig get_global_proxy_config() const;
  void update_global_proxy_config(const GlobalProxyConfig& config) const;
  // The address clients are pointed at: the stored one or the device's `proxyClientHost`, and the port.
  std::pair<std::string, std::uint16_t> get_proxy_listen_addr() const;
  // Through the pricing-source cache; "response" when the row is missing.
  std::string get_pricing_model_source(std::string_view app) const;
  void set_pricing_model_source(model::AppType app, std::string_view source) const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
