#include "tools/claude/claude_live_settings.h"

#include <array>
#include <filesystem>
#include <stdexcept>

#include "core/text.h"

namespace vellmar::tools::claude_settings {

namespace {

constexpr std::string_view bedrock_token = "AWS_BEARER_TOKEN_BEDROCK";
constexpr std::string_view slot_separator = " \xC2\xB7 ";  // space, U+00B7 middle dot, space

struct SlotVariables {
  std::string_view mode;
  std::string_view label;
  std::string_view model;
  std::string_view name;
  std::string_view description;
};

const SlotVariables& slot_variables(ClaudeSlotKind kind) {
  static constexpr std::array<SlotVariables, 4> table = {{
      {"opus", "Opus", "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME",
       "ANTHROPIC_DEFAULT_OPUS_MODEL_DESCRIPTION"},
      {"fable", "Fable", "ANTHROPIC_DEFAULT_FABLE_MODEL", "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME",
       "ANTHROPIC_DEFAULT_FABLE_MODEL_DESCRIPTION"},
      {"sonnet", "Sonnet", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME",
       "ANTHROPIC_DEFAULT_SONNET_MODEL_DESCRIPTION"},
      {"haiku", "Haiku", "ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL_NAME",
       "ANTHROPIC_DEFAULT_HAIKU_MODEL_DESCRIPTION"},
  }};
  return table[static_cast<std::size_t>(kind)];
}

// The trimmed text of a string member that is not blank.
std::optional<std::string> nonblank_member(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(v->get_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string context_size_label(std::uint64_t size) {
  if (size >= 1'000'000 && size % 1'000'000 == 0) return std::to_string(size / 1'000'000) + "M";
  if (size < 1000) return std::to_string(size);
  return std::to_string((size + 500) / 1000) + "K";
}

formats::JsonPatch owned_merge_patch(const ClaudeOwnedSettings& owned) {
  formats::JsonPatch patch;
  patch.clear_matching.push_back({{}, is_claude_provider_settings_key});
  patch.clear_matching.push_back({{"env"}, is_claude_cloud_route_env_key});
  patch.clear_matching.push_back({{"env"}, is_claude_managed_env_key});
  patch.set = claude_owned_set_entries(owned);
  return patch;
}

// A live file that keeps the Bedrock token in its top-level "apiKey" keeps it there.
bool keeps_bedrock_token_in_api_key(const json::value& base, const ClaudeOwnedSettings& owned) {
  const json::object* root = base.if_object();
  if (!root || !root->contains("apiKey")) return false;
  if (const json::value* env = root->if_contains("env"); env && env->is_object() && env->get_object().contains(bedrock_token)) {
    return false;
  }
  return env_flag_enabled(owned.route_env_.if_contains("CLAUDE_CODE_USE_BEDROCK")) && !owned.settings_.contains("apiKey");
}

}  // namespace

std::vector<std::pair<formats::KeyPath, json::value>> claude_owned_set_entries(const ClaudeOwnedSettings& owned) {
  std::vector<std::pair<formats::KeyPath, json::value>> entries;
  entries.reserve(owned.settings_.size() + owned.route_env_.size() + owned.managed_env_.size());
  for (const auto& m : owned.settings_) entries.emplace_back(formats::KeyPath{std::string(m.key())}, m.value());
  for (const json::object* env : {&owned.route_env_, &owned.managed_env_}) {
    for (const auto& m : *env) entries.emplace_back(formats::KeyPath{"env", std::string(m.key())}, m.value());
  }
  return entries;
}

json::value merge_claude_owned_settings(const json::value& base, const ClaudeOwnedSettings& owned) {
  json::value working = base.is_object() ? base : json::value(json::object());

  const ClaudeOwnedSettings* parts = &owned;
  ClaudeOwnedSettings moved;
  if (keeps_bedrock_token_in_api_key(base, owned)) {
    moved = owned;
    if (auto it = moved.route_env_.find(bedrock_token); it != moved.route_env_.end()) {
      json::value token = it->value();
      moved.route_env_.stable_erase(it);
      moved.settings_.insert_or_assign("apiKey", std::move(token));
    }
    parts = &moved;
  }

  const formats::JsonPatch patch = owned_merge_patch(*parts);
  const std::filesystem::path label = "provider settings";
  json::value attempt = working;
  try {
    formats::apply_json_patch(patch, label, attempt);
    return attempt;
  } catch (const formats::LivePatchError&) {
    // Only an "env" that is not an object stops the patch: start that object afresh.
    working.get_object().insert_or_assign("env", json::object());
  }
  try {
    formats::apply_json_patch(patch, label, working);
  } catch (const formats::LivePatchError&) {
    throw std::logic_error("env is an object now");
  }
  return working;
}

formats::JsonPatch plan_claude_env_patch(const json::object* previous_env, const ClaudeOwnedSettings& owned) {
  formats::JsonPatch patch;
  patch.clear_matching.push_back({{}, is_claude_provider_settings_key});
  patch.clear_matching.push_back({{"env"}, is_claude_cloud_route_env_key});
  patch.set = claude_owned_set_entries(owned);
  if (previous_env) {
    for (const auto& m : *previous_env) {
      patch.remove_if_equals.push_back({formats::KeyPath{"env", std::string(m.key())}, {m.value()}});
    }
  }
  auto strings = [](std::initializer_list<std::string_view> values) {
    std::vector<json::value> out;
    for (std::string_view v : values) out.emplace_back(v);
    return out;
  };
  patch.remove_if_equals.push_back({{"env", "CLAUDE_CODE_MAX_CONTEXT_TOKENS"}, strings({"262144", "372000", "983616"})});
  patch.remove_if_equals.push_back({{"env", "CLAUDE_CODE_AUTO_COMPACT_WINDOW"}, strings({"262144", "372000", "1000000"})});
  patch.remove_if_equals.push_back({{"env", "CLAUDE_CODE_MAX_OUTPUT_TOKENS"}, strings({"131072"})});
  return patch;
}

json::value apply_claude_env_patch(std::string_view label, const json::value& settings,
                                   const json::object* previous_env, const ClaudeOwnedSettings& owned) {
  json::value out = settings;
  formats::apply_json_patch(plan_claude_env_patch(previous_env, owned), std::filesystem::path(label), out);
  return out;
}

bool env_has_no_api_key(const json::object* env) {
  if (!env) return true;
  for (std::string_view key : {"KIMI_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_API_KEY", "VERTEXAI_API_KEY"}) {
    if (nonblank_member(*env, key)) return false;
  }
  return true;
}

std::optional<ClaudeModelSlot> claude_model_slot(const json::object& env, ClaudeSlotKind kind) {
  const SlotVariables& vars = slot_variables(kind);
  std::optional<std::string> model = nonblank_member(env, vars.model);
  if (!model) return std::nullopt;
  std::optional<std::string> name = nonblank_member(env, vars.name);
  std::string display = name ? *name : std::string(text::trim(strip_1m_suffix(*model)));
  return ClaudeModelSlot{std::move(display), std::move(*model), kind};
}

std::string claude_model_env_slot(std::string_view provider_name, std::string_view model,
                                  std::optional<std::uint64_t> context_size) {
  std::string out;
  std::string_view name = text::trim(provider_name);
  if (!name.empty()) {
    out += name;
    out += slot_separator;
  }
  out += model;
  if (context_size) {
    out += slot_separator;
    out += context_size_label(*context_size);
  }
  return out;
}

std::string claude_model_slot_description(const ClaudeModelSlot& slot, const json::object& env,
                                          std::string_view provider_name) {
  if (std::optional<std::string> own = nonblank_member(env, slot_variables(slot.kind_).description)) return *own;
  std::string_view model = text::trim(strip_1m_suffix(slot.model_id_));
  std::optional<std::uint64_t> size;
  if (has_1m_suffix(slot.model_id_)) size = 1'000'000;
  return claude_model_env_slot(provider_name, model, size);
}

json::value claude_model_picker_option(const ClaudeModelSlot& slot, const json::object& env,
                                       std::string_view provider_name) {
  const SlotVariables& vars = slot_variables(slot.kind_);
  std::string label(vars.label);
  label += slot_separator;
  label += slot.display_name_.empty() ? slot.model_id_ : slot.display_name_;
  json::object option;
  option.emplace("mode", vars.mode);
  option.emplace("label", label);
  option.emplace("description", claude_model_slot_description(slot, env, provider_name));
  return option;
}

json::value claude_model_picker(const json::object& env, std::string_view provider_name) {
  json::array options;
  for (ClaudeSlotKind kind : claude_slot_kinds) {
    if (std::optional<ClaudeModelSlot> slot = claude_model_slot(env, kind)) {
      options.push_back(claude_model_picker_option(*slot, env, provider_name));
    }
  }
  json::object picker;
  picker.emplace("replaceBuiltInOptions", !options.empty());
  picker.emplace("options", std::move(options));
  return picker;
}

}  // namespace vellmar::tools::claude_settings
