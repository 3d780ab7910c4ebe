#include "model/quota.h"

#include "model/record_extras.h"

namespace vellmar::model {

VELLMAR_ENUM_DEF(CredentialStatus, "CredentialStatus", "valid", "expired", "refresh_pending", "not_found",
                 "parse_error")

VELLMAR_RECORD_DEF(QuotaTier, "QuotaTier",
                   field<&QuotaTier::name_>("name"),
                   finite_number<"QuotaTier utilization">(field<&QuotaTier::utilization_>("utilization")),
                   field<&QuotaTier::resets_at_>("resetsAt").null_if_none(),
                   finite_or_absent(field<&QuotaTier::used_value_usd_>("usedValueUsd")),
                   finite_or_absent(field<&QuotaTier::max_value_usd_>("maxValueUsd")))

VELLMAR_RECORD_DEF(ExtraUsage, "ExtraUsage",
                   field<&ExtraUsage::is_enabled_>("isEnabled"),
                   field<&ExtraUsage::monthly_limit_>("monthlyLimit").null_if_none(),
                   field<&ExtraUsage::used_credits_>("usedCredits").null_if_none(),
                   field<&ExtraUsage::utilization_>("utilization").null_if_none(),
                   field<&ExtraUsage::currency_>("currency").null_if_none())

VELLMAR_RECORD_DEF(ResetCredits, "ResetCredits", field<&ResetCredits::expires_at_>("expiresAt"))

VELLMAR_RECORD_DEF(SubscriptionQuota, "SubscriptionQuota",
                   field<&SubscriptionQuota::tool_>("tool"),
                   field<&SubscriptionQuota::credential_status_>("credentialStatus"),
                   field<&SubscriptionQuota::credential_message_>("credentialMessage").null_if_none(),
                   field<&SubscriptionQuota::success_>("success"),
                   field<&SubscriptionQuota::tiers_>("tiers"),
                   field<&SubscriptionQuota::extra_usage_>("extraUsage").null_if_none(),
                   field<&SubscriptionQuota::reset_credits_>("resetCredits"),
                   finite_or_absent(field<&SubscriptionQuota::credits_balance_>("creditsBalance")),
                   field<&SubscriptionQuota::plan_name_>("planName"),
                   field<&SubscriptionQuota::error_>("error").null_if_none(),
                   field<&SubscriptionQuota::queried_at_>("queriedAt").null_if_none())

SubscriptionQuota SubscriptionQuota::not_found(std::string tool) {
  SubscriptionQuota q;
  q.tool_ = std::move(tool);
  q.credential_status_ = CredentialStatus::NotFound;
  q.success_ = false;
  return q;
}

VELLMAR_RECORD_DEF(WorkBuddyCreditExpiry, "WorkBuddyCreditExpiry",
                   finite_number<"WorkBuddyCreditExpiry credits">(field<&WorkBuddyCreditExpiry::credits_>("credits")),
                   field<&WorkBuddyCreditExpiry::expires_at_>("expiresAt"))

VELLMAR_RECORD_DEF(WorkBuddyQuotaSnapshot, "WorkBuddyQuotaSnapshot",
                   field<&WorkBuddyQuotaSnapshot::plan_name_>("planName"),
                   field<&WorkBuddyQuotaSnapshot::is_paid_>("isPaid").defaulted(),
                   finite_number<"WorkBuddyQuotaSnapshot total">(field<&WorkBuddyQuotaSnapshot::total_>("total")),
                   finite_number<"WorkBuddyQuotaSnapshot remaining">(field<&WorkBuddyQuotaSnapshot::remaining_>("remaining")),
                   finite_number<"WorkBuddyQuotaSnapshot used">(field<&WorkBuddyQuotaSnapshot::used_>("used")),
                   field<&WorkBuddyQuotaSnapshot::unlimited_>("unlimited").defaulted().omit_if_false(),
                   field<&WorkBuddyQuotaSnapshot::queried_at_>("queriedAt"),
                   field<&WorkBuddyQuotaSnapshot::expiries_>("expiries"))

VELLMAR_RECORD_DEF(CodexRateLimitWindow, "CodexRateLimitWindow",
                   field<&CodexRateLimitWindow::used_percent_>("used_percent"),
                   field<&CodexRateLimitWindow::limit_window_seconds_>("limit_window_seconds"),
                   field<&CodexRateLimitWindow::reset_at_>("reset_at"))

VELLMAR_RECORD_DEF(CodexRateLimit, "CodexRateLimit",
                   field<&CodexRateLimit::primary_window_>("primary_window"),
                   field<&CodexRateLimit::secondary_window_>("secondary_window"))

VELLMAR_RECORD_DEF(CodexResetCreditEntry, "CodexResetCreditEntry",
                   field<&CodexResetCreditEntry::status_>("status"),
                   field<&CodexResetCreditEntry::expires_at_>("expires_at"))

VELLMAR_RECORD_DEF(CodexTokens, "CodexTokens",
                   field<&CodexTokens::access_token_>("access_token"),
                   field<&CodexTokens::account_id_>("account_id"))

VELLMAR_RECORD_DEF(GeminiBucketInfo, "GeminiBucketInfo",
                   field<&GeminiBucketInfo::remaining_fraction_>("remainingFraction"),
                   field<&GeminiBucketInfo::reset_time_>("resetTime"),
                   field<&GeminiBucketInfo::model_id_>("modelId"))

}  // namespace vellmar::model
