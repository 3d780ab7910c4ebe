#include <gtest/gtest.h>

#include "core/error.h"
#include "model/quota.h"
#include "record_check.h"

#include <cmath>
#include <limits>

using namespace record_check;
using namespace vellmar::model;
using vellmar::AppError;

namespace {
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_v = std::numeric_limits<double>::infinity();
}  // namespace

TEST(QuotaRecords, ReadAndWriteBack) {
  round_trips<SubscriptionQuota>({
      // without resetCredits, creditsBalance and planName; the null-written keys present
      R"({"tool":"claude","credentialStatus":"valid","credentialMessage":null,"success":true,)"
      R"("tiers":[{"name":"five_hour","utilization":12.5,"resetsAt":null}],"extraUsage":null,"error":null,"queriedAt":null})",
      R"({"tool":"codex","credentialStatus":"refresh_pending","credentialMessage":"m","success":false,)"
      R"("tiers":[{"name":"w","utilization":0.0,"resetsAt":"2026-01-01T00:00:00Z","usedValueUsd":1.5,"maxValueUsd":100.0}],)"
      R"("extraUsage":{"isEnabled":true,"monthlyLimit":50.0,"usedCredits":null,"utilization":null,"currency":"USD"},)"
      R"("resetCredits":{"expiresAt":["a",null,"b"]},"creditsBalance":-3.25,"planName":"Pro","error":"e","queriedAt":-9})",
  });
  round_trips<WorkBuddyQuotaSnapshot>({
      R"({"isPaid":false,"total":0.0,"remaining":0.0,"used":0.0,"queriedAt":0})",
      R"({"planName":"p","isPaid":true,"total":100.5,"remaining":1.0,"used":99.5,"unlimited":true,"queriedAt":17,)"
      R"("expiries":[{"credits":12.0,"expiresAt":-1},{"credits":0.5}]})",
  });
  normalizes<SubscriptionQuota>({
      {R"({"queriedAt":5,"tiers":[],"success":false,"credentialStatus":"expired","tool":"t","planName":null,"x":[1]})",
       R"({"tool":"t","credentialStatus":"expired","credentialMessage":null,"success":false,"tiers":[],"extraUsage":null,"error":null,"queriedAt":5})"},
  });
  normalizes<WorkBuddyQuotaSnapshot>({
      // unlimited false is left out and reads back as false; a missing isPaid reads as false
      {R"({"total":1,"remaining":1,"used":0,"unlimited":false,"queriedAt":2,"expiries":null})",
       R"({"isPaid":false,"total":1.0,"remaining":1.0,"used":0.0,"queriedAt":2})"},
  });
  // the not-found form
  EXPECT_EQ(to_text(SubscriptionQuota::not_found("gemini")),
            R"({"tool":"gemini","credentialStatus":"not_found","credentialMessage":null,"success":false,"tiers":[],)"
            R"("extraUsage":null,"error":null,"queriedAt":null})");
  // a stored quota given as null reads as none
  EXPECT_FALSE(from_text<std::optional<SubscriptionQuota>>("null").has_value());
  // vendor replies: every field optional, unknown keys ignored
  auto rl = from_text<CodexRateLimit>(R"({"allowed":true})");
  EXPECT_FALSE(rl.primary_window_ || rl.secondary_window_);
  rl = from_text<CodexRateLimit>(
      R"({"primary_window":{"used_percent":42,"limit_window_seconds":18000,"reset_at":1700000000},"secondary_window":null})");
  EXPECT_EQ(rl.primary_window_->used_percent_, 42.0);
  EXPECT_EQ(rl.primary_window_->reset_at_, 1700000000);
  EXPECT_FALSE(rl.secondary_window_);
  EXPECT_EQ(from_text<CodexTokens>(R"({"access_token":"a","account_id":"b","id_token":"c"})").account_id_, "b");
  EXPECT_EQ(from_text<CodexResetCreditEntry>(R"({"status":"available"})").status_, "available");
  auto bucket = from_text<GeminiBucketInfo>(R"({"remainingFraction":1,"resetTime":"r","modelId":"gemini-pro"})");
  EXPECT_EQ(bucket.remaining_fraction_, 1.0);
  EXPECT_EQ(bucket.model_id_, "gemini-pro");
}

TEST(QuotaRecords, Errors) {
  fails<SubscriptionQuota>({
      {R"({"tool":"t","credentialStatus":"valid","success":true})", "missing field `tiers`"},
      {R"({"credentialStatus":"valid","success":true,"tiers":[]})", "missing field `tool`"},
      {R"({"tool":"t","credentialStatus":"ok","success":true,"tiers":[]})",
       "unknown variant `ok`, expected one of `valid`, `expired`, `refresh_pending`, `not_found`, `parse_error`"},
      {R"({"tool":"t","credentialStatus":"valid","success":true,"tiers":[],"queriedAt":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"tool":"t","credentialStatus":"valid","success":true,"tiers":[{"name":"w","utilization":null}]})",
       "invalid type: null, expected f64"},
      {R"({"tool":"t","credentialStatus":"valid","success":true,"tiers":[{"name":"w"}]})", "missing field `utilization`"},
      {R"({"tool":"t","credentialStatus":"valid","success":true,"tiers":[],"extraUsage":{}})", "missing field `isEnabled`"},
      {R"({"tool":"t","credentialStatus":"valid","success":true,"tiers":[],"resetCredits":{"expiresAt":[1]}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"tool":"t","credentialStatus":"valid","success":true,"tiers":[],"creditsBalance":"3"})",
       "invalid type: string \"3\", expected f64"},
  });
  fails<WorkBuddyQuotaSnapshot>({
      {R"({"total":1,"remaining":1,"used":0})", "missing field `queriedAt`"},
      {R"({"total":1,"remaining":1,"used":0,"queriedAt":1,"isPaid":null})", "invalid type: null, expected a boolean"},
      {R"({"total":1,"remaining":1,"used":0,"queriedAt":1,"expiries":[{"expiresAt":1}]})", "missing field `credits`"},
  });
  fails<CodexRateLimitWindow>({
      {R"({"reset_at":"soon"})", "invalid type: string \"soon\", expected i64"},
  });
}

// A number that is not finite is never written where the record could not be read back.
TEST(QuotaRecords, NonFiniteNumbersAreNotWrittenUnreadable) {
  QuotaTier tier{"w", 0.5, std::nullopt, nan_v, inf_v};
  // optional amounts that are not finite are left out, as absent
  EXPECT_EQ(to_text(tier), R"({"name":"w","utilization":0.5,"resetsAt":null})");
  // a required utilization that is not finite refuses the write instead of writing null
  for (double bad : {nan_v, inf_v, -inf_v}) {
    tier.utilization_ = bad;
    EXPECT_THROW(to_text(tier), AppError);
    SubscriptionQuota q = SubscriptionQuota::not_found("claude");
    q.tiers_.push_back(tier);
    try {
      to_text(q);
      ADD_FAILURE() << "written";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::JsonSerialize);
      EXPECT_NE(e.display().find("QuotaTier utilization"), std::string::npos) << e.display();
    }
  }
  // the balance is left out; the extra-usage numbers are written as null; both read back as none
  SubscriptionQuota q = SubscriptionQuota::not_found("codex");
  q.credits_balance_ = nan_v;
  q.extra_usage_ = ExtraUsage{true, inf_v, nan_v, -inf_v, std::nullopt};
  std::string text = to_text(q);
  EXPECT_EQ(text, R"({"tool":"codex","credentialStatus":"not_found","credentialMessage":null,"success":false,"tiers":[],)"
                  R"("extraUsage":{"isEnabled":true,"monthlyLimit":null,"usedCredits":null,"utilization":null,"currency":null},)"
                  R"("error":null,"queriedAt":null})");
  auto back = from_text<SubscriptionQuota>(text);
  EXPECT_FALSE(back.credits_balance_);
  EXPECT_FALSE(back.extra_usage_->utilization_);
  // WorkBuddy amounts are required too
  WorkBuddyQuotaSnapshot snap;
  snap.remaining_ = nan_v;
  EXPECT_THROW(to_text(snap), AppError);
  snap.remaining_ = 1;
  snap.expiries_ = std::vector<WorkBuddyCreditExpiry>{{inf_v, std::nullopt}};
  EXPECT_THROW(to_text(snap), AppError);
}
