#include "tools/claude/claude_patch_plans.h"

#include <algorithm>
#include <array>

namespace vellmar::tools::claude_settings {

namespace {

constexpr std::array<std::string_view, 38> managed_claude_env_names = {
    // provider
    "ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "ANTHROPIC_CUSTOM_HEADERS",
    "ANTHROPIC_MODEL", "ANTHROPIC_SMALL_FAST_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME", "ANTHROPIC_DEFAULT_OPUS_MODEL_DESCRIPTION", "ANTHROPIC_DEFAULT_SONNET_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME", "ANTHROPIC_DEFAULT_SONNET_MODEL_DESCRIPTION",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME", "ANTHROPIC_DEFAULT_HAIKU_MODEL_DESCRIPTION",
    "ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME", "ANTHROPIC_DEFAULT_FABLE_MODEL_DESCRIPTION",
    "CLAUDE_CODE_SUBAGENT_MODEL",
    // cloud switches
    "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY", "CLAUDE_CODE_USE_GATEWAY",
    "CLAUDE_CODE_USE_MANTLE", "CLAUDE_CODE_USE_ANTHROPIC_AWS", "CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD",
    // tuning
    "CLAUDE_CODE_DISABLE_THINKING", "CLAUDE_CODE_EXTRA_BODY", "CLAUDE_CODE_MAX_OUTPUT_TOKENS",
    "CLAUDE_CODE_MAX_CONTEXT_TOKENS", "CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS", "CLAUDE_CODE_AUTO_COMPACT_WINDOW",
    "CLAUDE_CODE_ALWAYS_ENABLE_EFFORT", "CLAUDE_CODE_ENABLE_FINE_GRAINED_TOOL_STREAMING",
    "CLAUDE_CODE_DISABLE_ARTIFACT", "CLAUDE_CODE_AUTO_MODE_SERVER",
    "CLAUDE_CODE_DISABLE_UNKNOWN_MODEL_WINDOW_ENFORCEMENT", "CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY"};

}  // namespace

bool is_managed_claude_env_key(std::string_view key) {
  return std::find(managed_claude_env_names.begin(), managed_claude_env_names.end(), key) !=
         managed_claude_env_names.end();
}

void add_claude_tombstone_selector(formats::JsonPatch& patch) {
  patch.blank_instead_of_remove.push_back({{"env"}, [](std::string_view name) { return is_managed_claude_env_key(name); }});
}

formats::JsonPatch claude_tombstone_sweep_plan(const std::vector<std::string>& names) {
  formats::JsonPatch patch;
  for (const std::string& name : names) patch.remove_if_equals.push_back({{"env", name}, {json::value("")}});
  return patch;
}

}  // namespace vellmar::tools::claude_settings
