#include "model/copilot_records.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(CopilotModelBilling, "CopilotModelBilling",
                   field<&CopilotModelBilling::auto_discount_>("auto_discount").defaulted())

VELLMAR_ENUM_DEF(ReasoningEffort, "ReasoningEffort", "none", "minimal", "low", "medium", "high", "xhigh", "max",
                 "ultra")

VELLMAR_RECORD_DEF(CopilotModelEntry, "CopilotModelEntry",
                   field<&CopilotModelEntry::id_>("id"),
                   field<&CopilotModelEntry::name_>("name"),
                   field<&CopilotModelEntry::vendor_>("vendor"),
                   field<&CopilotModelEntry::model_picker_enabled_>("model_picker_enabled").defaulted(),
                   field<&CopilotModelEntry::context_window_>("context_window").null_if_none(),
                   field<&CopilotModelEntry::supported_endpoints_>("supported_endpoints").defaulted(),
                   field<&CopilotModelEntry::supports_parallel_tool_calls_>("supports_parallel_tool_calls").defaulted(),
                   field<&CopilotModelEntry::supports_vision_>("supports_vision").defaulted(),
                   field<&CopilotModelEntry::reasoning_effort_>("reasoning_effort").defaulted(),
                   field<&CopilotModelEntry::billing_>("billing").null_if_none())

VELLMAR_RECORD_DEF(CopilotModelList, "CopilotModelList",
                   field<&CopilotModelList::models_>("models"),
                   field<&CopilotModelList::auto_routing_supported_>("autoRoutingSupported"))

// GitHub's reply is read leniently: a quota without a number reads as 0, without a flag as false.
VELLMAR_RECORD_DEF(QuotaDetail, "QuotaDetail",
                   field<&QuotaDetail::entitlement_>("entitlement").defaulted(),
                   field<&QuotaDetail::remaining_>("remaining").defaulted(),
                   field<&QuotaDetail::percent_remaining_>("percent_remaining").defaulted(),
                   field<&QuotaDetail::unlimited_>("unlimited").defaulted(),
                   field<&QuotaDetail::has_quota_>("has_quota").defaulted())

VELLMAR_RECORD_DEF(QuotaSnapshots, "QuotaSnapshots",
                   field<&QuotaSnapshots::chat_>("chat").null_if_none(),
                   field<&QuotaSnapshots::completions_>("completions").null_if_none(),
                   field<&QuotaSnapshots::premium_interactions_>("premium_interactions").null_if_none())

VELLMAR_RECORD_DEF(CopilotEndpoints, "CopilotEndpoints",
                   field<&CopilotEndpoints::api_>("api"),
                   field<&CopilotEndpoints::telemetry_>("telemetry").null_if_none())

VELLMAR_RECORD_DEF(CopilotUsageResponse, "CopilotUsageResponse",
                   field<&CopilotUsageResponse::copilot_plan_>("copilot_plan"),
                   field<&CopilotUsageResponse::access_type_sku_>("access_type_sku"),
                   field<&CopilotUsageResponse::quota_reset_date_>("quota_reset_date").defaulted(),
                   field<&CopilotUsageResponse::quota_snapshots_>("quota_snapshots").defaulted(),
                   field<&CopilotUsageResponse::endpoints_>("endpoints").defaulted())

}  // namespace vellmar::model
