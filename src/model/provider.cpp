#include "model/provider.h"

#include "core/error.h"
#include "core/text.h"

#include <algorithm>

namespace vellmar::model {

VELLMAR_ENUM_DEF(ClaudeDesktopMode, "ClaudeDesktopMode", "direct", "proxy")
VELLMAR_ENUM_DEF(OpenCodeConfigFormat, "OpenCodeConfigFormat", "v1", "v2")
VELLMAR_ENUM_DEF(AuthBindingSource, "AuthBindingSource", "provider_config", "managed_account")

VELLMAR_RECORD_DEF(AuthBinding, "AuthBinding",
                   field<&AuthBinding::source_>("source").defaulted(),
                   field<&AuthBinding::auth_provider_>("authProvider"),
                   field<&AuthBinding::account_id_>("accountId"))

VELLMAR_RECORD_DEF(ProviderMeta, "ProviderMeta",
                   field<&ProviderMeta::custom_endpoints_>("custom_endpoints").defaulted().omit_if_empty(),
                   field<&ProviderMeta::common_config_enabled_>("commonConfigEnabled"),
                   field<&ProviderMeta::claude_desktop_mode_>("claudeDesktopMode"),
                   field<&ProviderMeta::claude_desktop_model_routes_>("claudeDesktopModelRoutes").defaulted().omit_if_empty(),
                   field<&ProviderMeta::usage_script_>("usage_script"),
                   field<&ProviderMeta::endpoint_auto_select_>("endpointAutoSelect"),
                   field<&ProviderMeta::is_partner_>("isPartner"),
                   field<&ProviderMeta::partner_promotion_key_>("partnerPromotionKey"),
                   field<&ProviderMeta::billing_multiplier_>("billingMultiplier"),
                   field<&ProviderMeta::cost_multiplier_>("costMultiplier"),
                   field<&ProviderMeta::pricing_model_source_>("pricingModelSource"),
                   field<&ProviderMeta::limit_daily_usd_>("limitDailyUsd"),
                   field<&ProviderMeta::limit_monthly_usd_>("limitMonthlyUsd"),
                   field<&ProviderMeta::api_format_>("apiFormat"),
                   field<&ProviderMeta::codex_copilot_api_format_>("codexCopilotApiFormat"),
                   field<&ProviderMeta::auth_binding_>("authBinding"),
                   field<&ProviderMeta::api_key_field_>("apiKeyField"),
                   field<&ProviderMeta::is_full_url_>("isFullUrl"),
                   field<&ProviderMeta::prompt_cache_key_>("promptCacheKey"),
                   field<&ProviderMeta::prompt_cache_routing_>("promptCacheRouting"),
                   field<&ProviderMeta::codex_fast_mode_>("codexFastMode"),
                   field<&ProviderMeta::codex_chat_reasoning_>("codexChatReasoning"),
                   field<&ProviderMeta::claude_reasoning_effort_>("claudeReasoningEffort"),
                   field<&ProviderMeta::impersonate_claude_code_>("impersonateClaudeCode"),
                   field<&ProviderMeta::max_output_tokens_>("maxOutputTokens"),
                   field<&ProviderMeta::custom_user_agent_>("customUserAgent"),
                   field<&ProviderMeta::local_proxy_request_overrides_>("localProxyRequestOverrides"),
                   field<&ProviderMeta::live_config_managed_>("liveConfigManaged"),
                   field<&ProviderMeta::opencode_config_format_>("opencodeConfigFormat"),
                   field<&ProviderMeta::provider_type_>("providerType"),
                   field<&ProviderMeta::github_account_id_>("githubAccountId"),
                   field<&ProviderMeta::stack_models_>("stackModels").array_optional())

VELLMAR_RECORD_DEF(Provider, "Provider",
                   field<&Provider::id_>("id"),
                   field<&Provider::name_>("name"),
                   field<&Provider::settings_config_>("settingsConfig"),
                   field<&Provider::website_url_>("websiteUrl"),
                   field<&Provider::category_>("category"),
                   field<&Provider::created_at_>("createdAt"),
                   field<&Provider::sort_index_>("sortIndex").usize(),
                   field<&Provider::notes_>("notes"),
                   field<&Provider::meta_>("meta"),
                   field<&Provider::icon_>("icon"),
                   field<&Provider::icon_color_>("iconColor"),
                   field<&Provider::in_failover_queue_>("inFailoverQueue").defaulted())

std::optional<std::string> ProviderMeta::bound_account_id(std::string_view auth_provider) const {
  if (auth_binding_ && auth_binding_->source_ == AuthBindingSource::ManagedAccount && auth_binding_->auth_provider_ &&
      *auth_binding_->auth_provider_ == auth_provider) {
    return auth_binding_->account_id_;
  }
  if (auth_provider == "github_copilot") return github_account_id_;
  return std::nullopt;
}

namespace {

// Digits with at most one point and at least one digit, from 0 to 1000 inclusive, compared exactly.
bool is_multiplier_in_range(std::string_view s) {
  if (s.empty()) return false;
  std::size_t point = s.find('.');
  std::string_view whole = s.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
  auto digits = [](std::string_view d) { return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  if (!digits(whole) || !digits(fraction) || whole.size() + fraction.size() == 0) return false;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  if (whole.size() < 4) return true;
  if (whole.size() > 4 || whole > "1000") return false;
  return std::all_of(fraction.begin(), fraction.end(), [](char c) { return c == '0'; });
}

}  // namespace

void check_billing_multiplier(const ProviderMeta& meta) {
  if (!meta.billing_multiplier_) return;
  if (!is_multiplier_in_range(text::trim(*meta.billing_multiplier_))) {
    throw AppError::invalid_input("Billing multiplier must be a decimal from 0 to 1000.");
  }
}

}  // namespace vellmar::model
