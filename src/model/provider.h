// A provider of one application and its options, in the JSON form that the web UI and the providers
// table use.
#pragma once

#include "model/pricing.h"
#include "model/provider_options.h"
#include "model/record.h"
#include "model/usage_script.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::model {

enum class ClaudeDesktopMode { Direct, Proxy };
VELLMAR_ENUM(ClaudeDesktopMode);

enum class OpenCodeConfigFormat { V1, V2 };
VELLMAR_ENUM(OpenCodeConfigFormat);

// Where a provider's credentials come from.
enum class AuthBindingSource { ProviderConfig, ManagedAccount };
VELLMAR_ENUM(AuthBindingSource);

// A provider's binding to a login account that the application manages.
struct AuthBinding {
  AuthBindingSource source_ = AuthBindingSource::ProviderConfig;
  std::optional<std::string> auth_provider_;  // login kind: "github_copilot", "codex_oauth", ...
  std::optional<std::string> account_id_;

  bool operator==(const AuthBinding&) const = default;
};
VELLMAR_RECORD(AuthBinding);

struct ProviderMeta {
  std::map<std::string, CustomEndpoint> custom_endpoints_;  // by URL
  std::optional<bool> common_config_enabled_;
  std::optional<ClaudeDesktopMode> claude_desktop_mode_;
  std::map<std::string, ClaudeDesktopModelRoute> claude_desktop_model_routes_;
  std::optional<UsageScript> usage_script_;
  std::optional<bool> endpoint_auto_select_;
  std::optional<bool> is_partner_;
  std::optional<std::string> partner_promotion_key_;
  std::optional<std::string> billing_multiplier_;
  std::optional<std::string> cost_multiplier_;
  std::optional<std::string> pricing_model_source_;
  std::optional<std::string> limit_daily_usd_;
  std::optional<std::string> limit_monthly_usd_;
  std::optional<std::string> api_format_;
  std::optional<std::string> codex_copilot_api_format_;
  std::optional<AuthBinding> auth_binding_;
  std::optional<std::string> api_key_field_;
  std::optional<bool> is_full_url_;
  std::optional<std::string> prompt_cache_key_;
  std::optional<std::string> prompt_cache_routing_;
  std::optional<bool> codex_fast_mode_;
  std::optional<CodexChatReasoningConfig> codex_chat_reasoning_;
  std::optional<std::string> claude_reasoning_effort_;
  std::optional<bool> impersonate_claude_code_;
  std::optional<std::uint64_t> max_output_tokens_;
  std::optional<std::string> custom_user_agent_;
  std::optional<LocalProxyRequestOverrides> local_proxy_request_overrides_;
  std::optional<bool> live_config_managed_;
  std::optional<OpenCodeConfigFormat> opencode_config_format_;
  std::optional<std::string> provider_type_;
  std::optional<std::string> github_account_id_;
  std::optional<std::vector<ClaudeStackModel>> stack_models_;

  bool operator==(const ProviderMeta&) const = default;

  // The account bound for a login kind: a managed-account binding of that kind answers its account id
  // (or none); without one, "github_copilot" falls back to `githubAccountId`.
  std::optional<std::string> bound_account_id(std::string_view auth_provider) const;
};
VELLMAR_RECORD(ProviderMeta);

// Refuses a present `billingMultiplier` unless, trimmed, it is a decimal number of digits and one point
// from 0 to 1000 (both included): AppError InvalidInput "Billing multiplier must be a decimal from 0 to 1000."
void check_billing_multiplier(const ProviderMeta& meta);

// The kind of managed account a provider's requests are signed with; no kind is an absent value.
enum class ManagedAuthKind { GithubCopilot, CodexOauth, XaiOauth };
// "github_copilot", "codex_oauth", "xai_oauth".
std::string_view managed_auth_kind_id(ManagedAuthKind kind);
// The kind whose id equals `id` byte for byte; none for anything else.
std::optional<ManagedAuthKind> managed_auth_kind_from_id(std::string_view id);

// The host of GitHub Copilot's API service: a Claude base URL that contains it is signed by Copilot.
inline constexpr std::string_view github_copilot_api_domain = "githubcopilot.com";

struct Provider {
  std::string id_;
  std::string name_;
  json::value settings_config_;  // the tool's own shape; null is a value
  std::optional<std::string> website_url_;
  std::optional<std::string> category_;
  std::optional<std::int64_t> created_at_;  // Unix milliseconds
  std::optional<std::size_t> sort_index_;
  std::optional<std::string> notes_;
  std::optional<ProviderMeta> meta_;
  std::optional<std::string> icon_;
  std::optional<std::string> icon_color_;
  bool in_failover_queue_ = false;

  bool operator==(const Provider&) const = default;

  // `category` is exactly "official".
  bool is_official() const { return category_ && *category_ == "official"; }
  // The managed-account kind `meta.providerType` names exactly; none otherwise.
  std::optional<ManagedAuthKind> auth_provider_kind() const;
  // As auth_provider_kind, except that a string `env.ANTHROPIC_BASE_URL` containing the Copilot API host
  // counts as GitHub Copilot whatever `providerType` says.
  std::optional<ManagedAuthKind> effective_auth_provider_kind() const;
  // For an official provider: its bound "xai_oauth" account, trimmed; none when blank or unbound.
  std::optional<std::string> bound_xai_account_id() const;
  // False exactly for a non-official provider whose `settingsConfig` holds an object under "provider" (a
  // definition of its own for Copilot's providers.json).
  bool is_copilot_official_card() const;
};
VELLMAR_RECORD(Provider);

// The provider's `meta`, a default one stored first when it has none.
ProviderMeta& provider_meta_mut(Provider& provider);

// Deep merge: two objects merge member by member in `source`'s order (a new member is appended); in every
// other case `target` becomes a copy of `source` (null overwrites, arrays are replaced).
void merge_json_values(json::value& target, const json::value& source);

}  // namespace vellmar::model
