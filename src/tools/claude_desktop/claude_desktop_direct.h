// The credentials a Claude Desktop provider reaches its endpoint with. Claude Desktop is pointed at a
// provider (directly, or at the local proxy that forwards to it) only when the provider carries both.
#pragma once

#include "core/json.h"
#include "model/provider.h"
#include "tools/claude_desktop/claude_desktop_files.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::tools {

struct ClaudeDesktopDirectCredentials {
  std::string base_url_;
  std::string auth_token_;

  bool operator==(const ClaudeDesktopDirectCredentials&) const = default;
};

// The trimmed `ANTHROPIC_BASE_URL` and `ANTHROPIC_AUTH_TOKEN` of the provider's `env`. Throws AppError
// localized "claude_desktop.provider.env_missing" without an `env` object, "....base_url_missing" or
// "....auth_token_missing" when either is not a string that is non-blank after trimming.
ClaudeDesktopDirectCredentials claude_desktop_direct_credentials(const model::Provider& provider);

// The official Claude Desktop card: pointing Claude Desktop at it means its built-in service.
inline constexpr std::string_view claude_desktop_official_id = "claude-desktop-official";

// Whether the provider can only be used through local routing: never the official card; a provider set to
// the proxy mode; otherwise one whose `providerType` names a managed-account kind.
bool claude_desktop_needs_routing(const model::Provider& provider);

// Sort key of Claude model names by family: sonnet 0, opus 1, fable 2, haiku 3, none 4 (the family as
// claude_model_family_name finds it).
int claude_model_family_rank(std::string_view model);

// The models a direct provider offers Claude Desktop: one per route of `claudeDesktopModelRoutes` with a
// non-blank key (the trimmed key, the trimmed non-blank label override, the 1M flag), ordered by family
// rank, then key bytes, then 1M models first. Empty without meta. Every used key must be a Claude model
// name (is_claude_route_model; localized "claude_desktop.provider.route_invalid") and its `model`, trimmed,
// empty or the key itself ("claude_desktop.provider.direct_mapping_unsupported": direct mode cannot map).
std::vector<ClaudeDesktopInferenceModel> claude_desktop_direct_models(const model::Provider& provider);

// The direct-mode check, in order: the official card passes; `settingsConfig` an object; with a meta: an
// `apiFormat` that is not blank must be exactly "anthropic", not the proxy mode, no managed-account
// `providerType`, no full-URL endpoint; then the routes and the credentials above. Throws the localized
// AppError of the first failure.
void claude_desktop_validate_provider(const model::Provider& provider);

// The proxy-mode (local routing) check: the official card passes; `settingsConfig` an object; `apiFormat`
// empty, "anthropic", "openai_chat", "gemini_native" or "openai_responses"; the routes of
// build_claude_desktop_proxy_routes; a base URL, and unless bound to a managed account a key. Throws the
// localized AppError of the first failure.
void claude_desktop_validate_proxy_provider(const model::Provider& provider);

// The validator's row for Claude Desktop: the official card passes; a provider in the proxy mode takes the
// proxy-mode check, any other the direct-mode check.
void claude_desktop_validate_settings(const model::Provider& provider);

// The gateway settings that point Claude Desktop straight at `provider`; none for no provider and the
// official card (Claude Desktop then uses its built-in service). Throws the AppError of
// claude_desktop_validate_provider.
std::optional<json::value> claude_desktop_direct_projection(const model::Provider* provider);

}  // namespace vellmar::tools
