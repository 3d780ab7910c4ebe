// What the proxy commands and the local proxy's status route answer: the running status with its
// counters and current routes, and the listener address that a start reports. Unlike the program's
// other records these use snake-case keys; every key is always written.
#pragma once

#include "model/record.h"
#include "model/record_extras.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

// One application currently routed through the proxy, with its provider.
struct ActiveTarget {
  std::string app_type_;  // an application id
  std::string provider_name_;
  std::string provider_id_;

  bool operator==(const ActiveTarget&) const = default;
};
VELLMAR_RECORD(ActiveTarget);

struct ProxyStatus {
  bool running_ = false;
  std::string address_;
  std::uint16_t port_ = 0;
  std::uint64_t active_connections_ = 0;
  std::uint64_t total_requests_ = 0;
  std::uint64_t success_requests_ = 0;
  std::uint64_t failed_requests_ = 0;
  float success_rate_ = 0;  // written as null when not finite
  std::uint64_t uptime_seconds_ = 0;
  std::optional<std::string> current_provider_;
  std::optional<std::string> current_provider_id_;
  std::optional<std::string> last_request_at_;
  std::optional<std::string> last_error_;
  std::uint64_t failover_count_ = 0;
  std::vector<ActiveTarget> active_targets_;

  bool operator==(const ProxyStatus&) const = default;
};
VELLMAR_RECORD(ProxyStatus);

// What a successful start reports.
struct ProxyServerInfo {
  std::string address_;
  std::uint16_t port_ = 0;
  std::string started_at_;

  bool operator==(const ProxyServerInfo&) const = default;
};
VELLMAR_RECORD(ProxyServerInfo);

}  // namespace vellmar::model
