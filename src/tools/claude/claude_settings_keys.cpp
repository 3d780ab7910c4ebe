#include "tools/claude/claude_settings_keys.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace vellmar::tools::claude_settings {

namespace {

constexpr std::array<std::string_view, 13> provider_settings_keys = {
    "apiKeyHelper", "apiBaseUrl",     "primaryModel",  "smallFastModel", "apiKey",
    "model",        "fallbackModel",  "modelOverrides", "modelPicker",   "advisorModel",
    "awsAuthRefresh", "awsCredentialExport", "gcpAuthRefresh"};

constexpr std::array<std::string_view, 14> cloud_route_env_names = {
    "CLAUDE_CODE_USE_BEDROCK",        "CLAUDE_CODE_USE_VERTEX",
    "CLAUDE_CODE_USE_FOUNDRY",        "CLAUDE_CODE_USE_GATEWAY",
    "CLAUDE_CODE_USE_MANTLE",         "CLAUDE_CODE_USE_ANTHROPIC_AWS",
    "CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD", "CLAUDE_CODE_SUBAGENT_MODEL",
    "CLOUD_ML_REGION",                "GOOGLE_APPLICATION_CREDENTIALS",
    "CLAUDE_CODE_OAUTH_TOKEN",        "CLAUDE_CODE_OAUTH_REFRESH_TOKEN",
    "CLAUDE_CODE_OAUTH_SCOPES",       "CLAUDE_CODE_API_KEY_HELPER_TTL_MS"};

constexpr std::array<std::string_view, 16> managed_env_names = {
    "CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS",
    "CLAUDE_CODE_DISABLE_ARTIFACT",
    "ENABLE_TOOL_SEARCH",
    "CLAUDE_CODE_DISABLE_THINKING",
    "DISABLE_INTERLEAVED_THINKING",
    "CLAUDE_CODE_ALWAYS_ENABLE_EFFORT",
    "CLAUDE_CODE_EXTRA_BODY",
    "CLAUDE_CODE_ENABLE_FINE_GRAINED_TOOL_STREAMING",
    "CLAUDE_CODE_SUBAGENT_MODEL_FORCE",
    "CLAUDE_CODE_AUTO_MODE_SERVER",
    "CLAUDE_CODE_MAX_CONTEXT_TOKENS",
    "CLAUDE_CODE_AUTO_COMPACT_WINDOW",
    "CLAUDE_CODE_MAX_OUTPUT_TOKENS",
    "CLAUDE_CODE_DISABLE_1M_CONTEXT",
    "CLAUDE_CODE_DISABLE_UNKNOWN_MODEL_WINDOW_ENFORCEMENT",
    "CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY"};

template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& names, std::string_view key) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

}  // namespace

bool is_claude_provider_settings_key(std::string_view key) { return listed_in(provider_settings_keys, key); }

bool is_claude_cloud_route_env_key(std::string_view key) {
  for (std::string_view prefix : {"ANTHROPIC_", "AWS_", "VERTEX_REGION_"}) {
    if (text::starts_with(key, prefix)) return true;
  }
  if (listed_in(cloud_route_env_names, key)) return true;
  return key.size() >= 17 && text::starts_with(key, "CLAUDE_CODE_SKIP_") && text::ends_with(key, "_AUTH");
}

bool is_claude_managed_env_key(std::string_view key) { return listed_in(managed_env_names, key); }

bool env_flag_enabled(const json::value* value) {
  if (!value) return false;
  switch (value->kind()) {
    case boost::json::kind::bool_: return value->get_bool();
    case boost::json::kind::int64: return value->get_int64() != 0;
    case boost::json::kind::uint64: return value->get_uint64() != 0;
    case boost::json::kind::double_: return value->get_double() != 0.0;
    case boost::json::kind::string: {
      std::string flag = text::to_lower_ascii(text::trim(value->get_string()));
      return flag == "1" || flag == "on" || flag == "yes" || flag == "true";
    }
    default: return false;
  }
}

ClaudeOwnedSettings strip_claude_routing_settings(const json::value& settings) {
  ClaudeOwnedSettings owned;
  const json::object* root = settings.if_object();
  if (!root) return owned;
  for (const auto& member : *root) {
    if (is_claude_provider_settings_key(member.key())) owned.settings_.emplace(member.key(), member.value());
  }
  if (auto it = root->find("env"); it != root->end() && it->value().is_object()) {
    for (const auto& member : it->value().get_object()) {
      if (is_claude_cloud_route_env_key(member.key())) {
        owned.route_env_.emplace(member.key(), member.value());
      } else if (is_claude_managed_env_key(member.key())) {
        owned.managed_env_.emplace(member.key(), member.value());
      }
    }
  }
  if (env_flag_enabled(owned.route_env_.if_contains("CLAUDE_CODE_USE_BEDROCK"))) {
    if (auto it = owned.settings_.find("apiKey"); it != owned.settings_.end()) {
      json::value key = it->value();
      owned.settings_.stable_erase(it);
      if (!owned.route_env_.contains("AWS_BEARER_TOKEN_BEDROCK")) {
        owned.route_env_.emplace("AWS_BEARER_TOKEN_BEDROCK", std::move(key));
      }
    }
  }
  return owned;
}

}  // namespace vellmar::tools::claude_settings
