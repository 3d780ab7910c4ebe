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
};
VELLMAR_RECORD(UsageScript);

}  // namespace vellmar::model
