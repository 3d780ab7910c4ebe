// A provider's usage query: the script or built-in query that finds out how much credit is left.
#pragma once

#include "model/record.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vellmar::model {

struct UsageScript {
  bool enabled_ = false;
  std::string language_;
  std::string code_;
  std::optional<std::uint64_t> timeout_;  // seconds
  std::optional<std::string> api_key_;    // credential
  std::optional<std::string> base_url_;
  std::optional<std::string> access_token_;  // credential
  std::optional<std::string> user_id_;
  std::optional<std::string> template_type_;
  std::optional<std::uint64_t> auto_query_interval_;  // minutes, at most 1440
  std::optional<std::string> coding_plan_provider_;
  std::optional<std::string> access_key_id_;      // credential
  std::optional<std::string> secret_access_key_;  // credential
  std::optional<std::string> team_organization_id_;
  std::optional<std::string> team_project_id_;

  bool operator==(const UsageScript&) const = default;

  // Seconds allowed for the query's HTTP request: 10 when absent, else kept between 2 and 30.
  std::uint64_t request_timeout_secs() const;
};
VELLMAR_RECORD(UsageScript);

// Refuses an `autoQueryInterval` above 1440 minutes with the localized error
// "usage_script.interval_too_large"; a provider carrying such a script is not saved.
void check_auto_query_interval(const UsageScript& script);

}  // namespace vellmar::model
