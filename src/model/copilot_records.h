// Copilot records: the "billing" object of a model in GitHub's models reply (read only), and the forms
// in which the Copilot commands answer the web UI: an account's model list, its usage and plan, and the
// reasoning-effort levels of a model.
#pragma once

#include "model/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

// Read from a models-reply entry; a missing or null "billing" is absent in the entry that holds it.
struct CopilotModelBilling {
  bool auto_discount_ = false;

  bool operator==(const CopilotModelBilling&) const = default;
};
VELLMAR_RECORD(CopilotModelBilling);

// Written as its text; levels compare in this order.
enum class ReasoningEffort { None, Minimal, Low, Medium, High, XHigh, Max, Ultra };
VELLMAR_ENUM(ReasoningEffort);

// One model of an account's model list, as answered to the web UI. The Copilot sign-in area fills it.
struct CopilotModelEntry {
  std::string id_;
  std::string name_;
  std::string vendor_;
  bool model_picker_enabled_ = false;
  std::optional<std::uint64_t> context_window_;
  std::vector<std::string> supported_endpoints_;
  bool supports_parallel_tool_calls_ = false;
  bool supports_vision_ = false;
  std::vector<ReasoningEffort> reasoning_effort_;
  std::optional<json::value> billing_;  // the reply's billing object, passed through

  bool operator==(const CopilotModelEntry&) const = default;
};
VELLMAR_RECORD(CopilotModelEntry);

// Answer of `copilot_get_models` and `copilot_get_models_for_account`.
struct CopilotModelList {
  std::vector<CopilotModelEntry> models_;
  bool auto_routing_supported_ = false;

  bool operator==(const CopilotModelList&) const = default;
};
VELLMAR_RECORD(CopilotModelList);

// One quota of a Copilot account.
struct QuotaDetail {
  double entitlement_ = 0;
  double remaining_ = 0;
  double percent_remaining_ = 0;
  bool unlimited_ = false;
  bool has_quota_ = false;

  bool operator==(const QuotaDetail&) const = default;
};
VELLMAR_RECORD(QuotaDetail);

struct QuotaSnapshots {
  std::optional<QuotaDetail> chat_;
  std::optional<QuotaDetail> completions_;
  std::optional<QuotaDetail> premium_interactions_;

  bool operator==(const QuotaSnapshots&) const = default;
};
VELLMAR_RECORD(QuotaSnapshots);

struct CopilotEndpoints {
  std::string api_;
  std::optional<std::string> telemetry_;

  bool operator==(const CopilotEndpoints&) const = default;
};
VELLMAR_RECORD(CopilotEndpoints);

// An account's usage and plan, read from GitHub and answered to the web UI.
struct CopilotUsageResponse {
  std::string copilot_plan_;
  std::optional<std::string> access_type_sku_;
  std::string quota_reset_date_;
  QuotaSnapshots quota_snapshots_;
  CopilotEndpoints endpoints_;

  bool operator==(const CopilotUsageResponse&) const = default;
};
VELLMAR_RECORD(CopilotUsageResponse);

}  // namespace vellmar::model
