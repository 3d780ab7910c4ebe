#include "tools/claude/claude_model_keys.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vellmar::tools {

namespace {

std::optional<std::string> claude_env_model(const json::object& env, std::string_view key) {
  const json::value* v = env.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::optional<std::string> first_model_of(std::initializer_list<const std::optional<std::string>*> candidates) {
  for (const auto* c : candidates)
    if (*c) return **c;
  return std::nullopt;
}

}  // namespace

bool normalize_claude_model_keys(json::value& settings) {
  json::object* obj = settings.if_object();
  json::value* env_value = obj ? obj->if_contains("env") : nullptr;
  json::object* env = env_value ? env_value->if_object() : nullptr;
  if (!env) return false;

  const auto main = claude_env_model(*env, "ANTHROPIC_MODEL");
  const auto small = claude_env_model(*env, "ANTHROPIC_SMALL_FAST_MODEL");
  const auto haiku = claude_env_model(*env, "ANTHROPIC_DEFAULT_HAIKU_MODEL");
  const auto sonnet = claude_env_model(*env, "ANTHROPIC_DEFAULT_SONNET_MODEL");
  const auto opus = claude_env_model(*env, "ANTHROPIC_DEFAULT_OPUS_MODEL");

  const std::pair<std::string_view, std::optional<std::string>> targets[] = {
      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", first_model_of({&haiku, &small, &main})},
      {"ANTHROPIC_DEFAULT_SONNET_MODEL", first_model_of({&sonnet, &main, &small})},
      {"ANTHROPIC_DEFAULT_OPUS_MODEL", first_model_of({&opus, &main, &small})},
  };
  bool changed = false;
  for (const auto& [key, target] : targets) {
    if (env->contains(key) || !target) continue;
    env->emplace(key, *target);
    changed = true;
  }
  changed = env->stable_erase("ANTHROPIC_SMALL_FAST_MODEL") > 0 || changed;
  return changed;
}

}  // namespace vellmar::tools
