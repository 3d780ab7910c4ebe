// Projecting a provider onto Claude Code's settings.json: merging the provider-owned parts into a settings
// object without touching the user's keys, the env patch of a direct switch, and the values derived from
// the model variables of "env" (family aliases, the "modelPicker" object and its labels).
//
// Pure functions on JSON values; the caller reads and writes the file. The merge and the env patch throw
// formats::LivePatchError; nothing else fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "formats/json_patch.h"
#include "tools/claude/claude_settings_keys.h"
#include "tools/model_suffix.h"

namespace vellmar::tools::claude_settings {

// The `set` entries that write the owned parts: each member of `settings_` at [key], then each member of
// `route_env_` and of `managed_env_` at ["env", key], in each object's order.
std::vector<std::pair<formats::KeyPath, json::value>> claude_owned_set_entries(const ClaudeOwnedSettings& owned);

// The Claude projection: `base` (any value; anything but an object counts as an empty object) with the
// owned parts merged in. Every provider-owned key the new parts still carry is replaced in place, owned
// keys they no longer carry are removed, and the user's keys and env variables stay as they were, in
// their order. An "env" that is not an object is replaced by one. When the base keeps a Bedrock token in
// its top-level "apiKey" (no env "AWS_BEARER_TOKEN_BEDROCK" there) and the new parts enable Bedrock
// without an "apiKey" of their own, the token they carry as "AWS_BEARER_TOKEN_BEDROCK" is written back to
// "apiKey" instead. This is the one implementation of the provider-onto-settings projection (editor
// saves, live writes). Throws formats::LivePatchError labelled "provider settings".
json::value merge_claude_owned_settings(const json::value& base, const ClaudeOwnedSettings& owned);

// The env patch of a direct Claude write: owned top-level keys and route variables not carried by `owned`
// are removed; the owned parts are set; each variable of `previous_env` (what the previous provider
// wrote) is removed while it still holds that value; and the token limits the program once wrote
// ("CLAUDE_CODE_MAX_CONTEXT_TOKENS" 262144 / 372000 / 983616, "CLAUDE_CODE_AUTO_COMPACT_WINDOW"
// 262144 / 372000 / 1000000, "CLAUDE_CODE_MAX_OUTPUT_TOKENS" 131072) are removed while they hold them.
formats::JsonPatch plan_claude_env_patch(const json::object* previous_env, const ClaudeOwnedSettings& owned);

// A copy of `settings` with plan_claude_env_patch(previous_env, owned) applied. Throws
// formats::LivePatchError with `label` as the file.
json::value apply_claude_env_patch(std::string_view label, const json::value& settings,
                                   const json::object* previous_env, const ClaudeOwnedSettings& owned);

// True when none of KIMI_API_KEY, ANTHROPIC_API_KEY, OPENAI_API_KEY, GOOGLE_API_KEY, VERTEXAI_API_KEY
// holds a non-blank string; true for no env at all.
bool env_has_no_api_key(const json::object* env);

// ---- model ids

// The "[1m]" suffix and the family aliases: tools/model_suffix.h.

// ---- model picker

enum class ClaudeSlotKind { Opus, Fable, Sonnet, Haiku };
// In picker order.
inline constexpr ClaudeSlotKind claude_slot_kinds[] = {ClaudeSlotKind::Opus, ClaudeSlotKind::Fable,
                                                       ClaudeSlotKind::Sonnet, ClaudeSlotKind::Haiku};

// A model role that env fills: ANTHROPIC_DEFAULT_<KIND>_MODEL, with _NAME and _DESCRIPTION beside it.
struct ClaudeModelSlot {
  std::string display_name_;  // the _NAME variable trimmed, else the model id without "[1m]", trimmed
  std::string model_id_;      // the model variable, trimmed
  ClaudeSlotKind kind_;
};

// None unless the slot's model variable is a string that is not blank once trimmed.
std::optional<ClaudeModelSlot> claude_model_slot(const json::object& env, ClaudeSlotKind kind);

// "{provider} · {model} · {size}": the model, then the size label when a size is given (whole millions as
// "1M", below 1000 as the plain number, else thousands rounded as "200K"), behind the trimmed provider name
// when it is not empty. The separator is space, U+00B7, space.
std::string claude_model_env_slot(std::string_view provider_name, std::string_view model,
                                  std::optional<std::uint64_t> context_size);

// The slot's _DESCRIPTION variable trimmed, when not blank; else claude_model_env_slot of the provider's
// name, the model id without "[1m]" and a one-million context when the id carries "[1m]".
std::string claude_model_slot_description(const ClaudeModelSlot& slot, const json::object& env,
                                          std::string_view provider_name);
// {"mode": "opus", "label": "Opus · {display name or model id}", "description": ...}.
json::value claude_model_picker_option(const ClaudeModelSlot& slot, const json::object& env,
                                       std::string_view provider_name);
// {"replaceBuiltInOptions": whether any slot exists, "options": one option per slot, in picker order}.
json::value claude_model_picker(const json::object& env, std::string_view provider_name);

}  // namespace vellmar::tools::claude_settings
