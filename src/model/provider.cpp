#include "model/provider.h"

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

}  // namespace vellmar::model
