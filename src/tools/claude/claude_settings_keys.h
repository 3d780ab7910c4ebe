// Which keys of Claude Code's settings.json a provider owns, and splitting those keys out of a settings
// object. Claude Code takes its endpoint, credentials and model choices from a few top-level keys and from
// the variables of the "env" object; everything else in the file belongs to the user.
//
// Names are exact and case-sensitive. Everything here is pure and never fails.
#pragma once

#include <string_view>

#include "core/json.h"

namespace vellmar::tools::claude_settings {

// The top-level keys a provider owns: "apiKeyHelper", "apiBaseUrl", "primaryModel", "smallFastModel",
// "apiKey", "model", "fallbackModel", "modelOverrides", "modelPicker", "advisorModel", "awsAuthRefresh",
// "awsCredentialExport", "gcpAuthRefresh".
bool is_claude_provider_settings_key(std::string_view key);
// The env variables that decide where and how requests go: every name starting with "ANTHROPIC_", "AWS_"
// or "VERTEX_REGION_"; the cloud switches (CLAUDE_CODE_USE_BEDROCK, _VERTEX, _FOUNDRY, _GATEWAY, _MANTLE,
// _ANTHROPIC_AWS, _ANTHROPIC_GOOGLE_CLOUD); CLAUDE_CODE_SUBAGENT_MODEL, CLOUD_ML_REGION,
// GOOGLE_APPLICATION_CREDENTIALS, the CLAUDE_CODE_OAUTH_ token, refresh token and scopes,
// CLAUDE_CODE_API_KEY_HELPER_TTL_MS; and "CLAUDE_CODE_SKIP_...AUTH" names of at least 17 characters (so
// "CLAUDE_CODE_SKIP_AUTH" counts).
bool is_claude_cloud_route_env_key(std::string_view key);
// The sixteen Claude Code switches the program manages (thinking, betas, effort, context and output
// token limits, ...).
bool is_claude_managed_env_key(std::string_view key);

// A flag value: a boolean as it is; a number when it is not zero; a string that, trimmed and ASCII
// lower-cased, is "1", "on", "yes" or "true". Absent, null, arrays and objects are false.
bool env_flag_enabled(const json::value* value);

// The provider-owned parts of a Claude settings object, each in the order of the object it came from.
struct ClaudeOwnedSettings {
  json::object settings_;     // top-level keys (is_claude_provider_settings_key)
  json::object route_env_;    // env variables (is_claude_cloud_route_env_key)
  json::object managed_env_;  // env variables (is_claude_managed_env_key, when not a route variable)

  bool operator==(const ClaudeOwnedSettings&) const = default;
};

// Copies the provider-owned parts out of a settings value (three empty objects when it is not an object;
// an "env" that is not an object gives no variables). When "CLAUDE_CODE_USE_BEDROCK" of the route part is
// enabled, a top-level "apiKey" is taken out of the settings part and kept in the route part as
// "AWS_BEARER_TOKEN_BEDROCK", unless the route part already has one.
ClaudeOwnedSettings strip_claude_routing_settings(const json::value& settings);

}  // namespace vellmar::tools::claude_settings
