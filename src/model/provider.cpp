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

std::string_view managed_auth_kind_id(ManagedAuthKind kind) {
  switch (kind) {
    case ManagedAuthKind::GithubCopilot: return "github_copilot";
    case ManagedAuthKind::CodexOauth: return "codex_oauth";
    case ManagedAuthKind::XaiOauth: return "xai_oauth";
  }
  return {};
}

std::optional<ManagedAuthKind> managed_auth_kind_from_id(std::string_view id) {
  for (auto kind : {ManagedAuthKind::GithubCopilot, ManagedAuthKind::CodexOauth, ManagedAuthKind::XaiOauth}) {
    if (managed_auth_kind_id(kind) == id) return kind;
  }
  return std::nullopt;
}

std::optional<ManagedAuthKind> Provider::auth_provider_kind() const {
  if (!meta_ || !meta_->provider_type_) return std::nullopt;
  return managed_auth_kind_from_id(*meta_->provider_type_);
}

std::optional<ManagedAuthKind> Provider::effective_auth_provider_kind() const {
  if (const auto* obj = settings_config_.if_object()) {
    if (const auto* env = obj->if_contains("env"); env && env->is_object()) {
      if (const auto* url = env->as_object().if_contains("ANTHROPIC_BASE_URL"); url && url->is_string()) {
        if (std::string_view(url->as_string()).find(github_copilot_api_domain) != std::string_view::npos) {
          return ManagedAuthKind::GithubCopilot;
        }
      }
    }
  }
  return auth_provider_kind();
}

std::optional<std::string> Provider::bound_xai_account_id() const {
  if (!is_official() || !meta_) return std::nullopt;
  auto id = meta_->bound_account_id(managed_auth_kind_id(ManagedAuthKind::XaiOauth));
  if (!id) return std::nullopt;
  std::string trimmed(text::trim(*id));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool Provider::is_copilot_official_card() const {
  if (is_official()) return true;
  const auto* obj = settings_config_.if_object();
  if (!obj) return true;
  const auto* definition = obj->if_contains("provider");
  return !definition || !definition->is_object();
}

ProviderMeta& provider_meta_mut(Provider& provider) {
  if (!provider.meta_) provider.meta_.emplace();
  return *provider.meta_;
}

void merge_json_values(json::value& target, const json::value& source) {
  if (target.is_object() && source.is_object()) {
    auto& into = target.as_object();
    for (const auto& member : source.as_object()) {
      if (auto* existing = into.if_contains(member.key())) {
        merge_json_values(*existing, member.value());
      } else {
        into.emplace(member.key(), member.value());
      }
    }
    return;
  }
  target = source;
}

}  // namespace vellmar::model
