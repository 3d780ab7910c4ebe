// The proxy configuration table `proxy_config` (operations declared on `Database` in database.h) and the
// JSON forms of its two records: one application's options (`AppProxyConfig`) and the listener settings
// (`GlobalProxyConfig`).
#pragma once

#include <array>
#include <string_view>

#include "database/database.h"
#include "database/proxy_config.h"
#include "model/record.h"

namespace vellmar::database {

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

}  // namespace vellmar::database
