// Subscription quotas: the result of asking an official command-line login how much of its plan is
// used (`SubscriptionQuota`), WorkBuddy's own quota snapshot, and the small vendor replies the queries
// read (Codex rate-limit windows and reset credits, the tokens of Codex's login file, Gemini's buckets).
//
// Numbers that are not finite are never written where they could not be read back: a required number
// (`QuotaTier::utilization_`, the WorkBuddy amounts) refuses the write with AppError::JsonSerialize, an
// optional one is written as its absent form (left out, or null where the field writes null).
#pragma once

#include "model/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::model {

// State of the locally stored credentials of a tool.
enum class CredentialStatus { Valid, Expired, RefreshPending, NotFound, ParseError };
VELLMAR_ENUM(CredentialStatus);

// One usage window of a plan.
struct QuotaTier {
  std::string name_;
  double utilization_ = 0;  // how much of the window is used; must be finite to be written
  std::optional<std::string> resets_at_;
  std::optional<double> used_value_usd_;
  std::optional<double> max_value_usd_;

  bool operator==(const QuotaTier&) const = default;
};
VELLMAR_RECORD(QuotaTier);

// The extra-usage (credits) block of a plan.
struct ExtraUsage {
  bool is_enabled_ = false;
  std::optional<double> monthly_limit_;
  std::optional<double> used_credits_;
  std::optional<double> utilization_;
  std::optional<std::string> currency_;

  bool operator==(const ExtraUsage&) const = default;
};
VELLMAR_RECORD(ExtraUsage);

// Expiry time of each reset credit; an item without a time is none (null).
struct ResetCredits {
  std::vector<std::optional<std::string>> expires_at_;

  bool operator==(const ResetCredits&) const = default;
};
VELLMAR_RECORD(ResetCredits);

struct SubscriptionQuota {
  std::string tool_;
  CredentialStatus credential_status_ = CredentialStatus::NotFound;
  std::optional<std::string> credential_message_;
  bool success_ = false;
  std::vector<QuotaTier> tiers_;
  std::optional<ExtraUsage> extra_usage_;
  std::optional<ResetCredits> reset_credits_;
  std::optional<double> credits_balance_;
  std::optional<std::string> plan_name_;
  std::optional<std::string> error_;
  std::optional<std::int64_t> queried_at_;

  bool operator==(const SubscriptionQuota&) const = default;

  // The answer for a tool without stored credentials: "not_found", unsuccessful, no tiers, nothing else.
  static SubscriptionQuota not_found(std::string tool);
};
VELLMAR_RECORD(SubscriptionQuota);

// A batch of WorkBuddy credits with its expiry.
struct WorkBuddyCreditExpiry {
  double credits_ = 0;
  std::optional<std::int64_t> expires_at_;

  bool operator==(const WorkBuddyCreditExpiry&) const = default;
};
VELLMAR_RECORD(WorkBuddyCreditExpiry);

struct WorkBuddyQuotaSnapshot {
  std::optional<std::string> plan_name_;
  bool is_paid_ = false;
  double total_ = 0;
  double remaining_ = 0;
  double used_ = 0;
  bool unlimited_ = false;
  std::int64_t queried_at_ = 0;
  std::optional<std::vector<WorkBuddyCreditExpiry>> expiries_;

  bool operator==(const WorkBuddyQuotaSnapshot&) const = default;
};
VELLMAR_RECORD(WorkBuddyQuotaSnapshot);

// ---- vendor replies (read only; every field optional) ----

struct CodexRateLimitWindow {
  std::optional<double> used_percent_;
  std::optional<std::int64_t> limit_window_seconds_;
  std::optional<std::int64_t> reset_at_;

  bool operator==(const CodexRateLimitWindow&) const = default;
};
VELLMAR_RECORD(CodexRateLimitWindow);

struct CodexRateLimit {
  std::optional<CodexRateLimitWindow> primary_window_;
  std::optional<CodexRateLimitWindow> secondary_window_;

  bool operator==(const CodexRateLimit&) const = default;
};
VELLMAR_RECORD(CodexRateLimit);

struct CodexResetCreditEntry {
  std::optional<std::string> status_;
  std::optional<std::string> expires_at_;

  bool operator==(const CodexResetCreditEntry&) const = default;
};
VELLMAR_RECORD(CodexResetCreditEntry);

// The `tokens` block of Codex's login file. The access token is a secret: never log it.
struct CodexTokens {
  std::optional<std::string> access_token_;
  std::optional<std::string> account_id_;

  bool operator==(const CodexTokens&) const = default;
};
VELLMAR_RECORD(CodexTokens);

struct GeminiBucketInfo {
  std::optional<double> remaining_fraction_;
  std::optional<std::string> reset_time_;
  std::optional<std::string> model_id_;

  bool operator==(const GeminiBucketInfo&) const = default;
};
VELLMAR_RECORD(GeminiBucketInfo);

}  // namespace vellmar::model
