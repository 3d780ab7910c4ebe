#include "tools/opencode/opencode_native_rules.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "core/error.h"

namespace vellmar::tools {

namespace {

using NativeFieldRule = bool (*)(const json::value&);
using NativeFieldTable = std::initializer_list<std::pair<std::string_view, NativeFieldRule>>;

// The first member of `table`, in table order, that `o` holds and that fails its rule.
std::optional<std::string> native_first_bad_member(const json::object& o, NativeFieldTable table) {
  for (const auto& [name, rule] : table) {
    const json::value* v = o.if_contains(name);
    if (v && !rule(*v)) return std::string(name);
  }
  return std::nullopt;
}

bool native_members_pass(const json::value& v, NativeFieldTable table) {
  return v.is_object() && !native_first_bad_member(v.get_object(), table);
}

bool native_is_string(const json::value& v) { return v.is_string(); }
bool native_is_bool(const json::value& v) { return v.is_bool(); }
bool native_is_object(const json::value& v) { return v.is_object(); }

double native_number_value(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return v.get_double();
}

bool native_is_compaction(const json::value& v) {
  if (!v.is_object()) return false;
  const json::value* type = v.get_object().if_contains("type");
  return type && type->is_string() && (type->get_string() == "native" || type->get_string() == "summary");
}

bool native_is_model_settings(const json::value& v) {
  return native_members_pass(v, {{"compaction", native_is_compaction}});
}

bool native_is_max_tokens_field(const json::value& v) {
  return v.is_string() && (v.get_string() == "max_tokens" || v.get_string() == "max_completion_tokens");
}

bool native_is_compatibility(const json::value& v) {
  return native_members_pass(v, {{"reasoningField", native_is_string},
                                 {"requireReasoning", native_is_bool},
                                 {"maxTokensField", native_is_max_tokens_field},
                                 {"requireFinishReason", native_is_bool},
                                 {"requireAssistantAfterTool", native_is_bool},
                                 {"supportsPromptCacheKey", native_is_bool}});
}

bool native_is_capabilities(const json::value& v) {
  if (!v.is_object()) return false;
  const json::object& o = v.get_object();
  const json::value* tools = o.if_contains("tools");
  const json::value* input = o.if_contains("input");
  const json::value* output = o.if_contains("output");
  return tools && tools->is_bool() && input && is_string_array(*input) && output && is_string_array(*output);
}

bool native_is_variant(const json::value& v) {
  if (!v.is_object()) return false;
  const json::value* id = v.get_object().if_contains("id");
  return id && id->is_string() &&
         native_members_pass(v, {{"settings", native_is_model_settings},
                                 {"headers", json_is_string_map},
                                 {"body", native_is_object}});
}

bool native_is_variants(const json::value& v) {
  if (!v.is_array()) return false;
  for (const json::value& e : v.get_array())
    if (!native_is_variant(e)) return false;
  return true;
}

bool native_is_cost(const json::value& v) {
  if (!v.is_array()) return opencode_valid_cost_entry(v);
  for (const json::value& e : v.get_array())
    if (!opencode_valid_cost_entry(e)) return false;
  return true;
}

bool native_is_limit(const json::value& v) {
  return native_members_pass(
      v, {{"context", json_is_safe_integer}, {"input", json_is_safe_integer}, {"output", json_is_safe_integer}});
}

bool native_is_timeout(const json::value& v) {
  return (v.is_bool() && !v.get_bool()) || json_is_finite_number(v);
}

bool native_is_transport(const json::value& v) {
  return v.is_string() && (v.get_string() == "websocket" || v.get_string() == "http");
}

}  // namespace

bool json_is_finite_number(const json::value& v) { return v.is_number() && std::isfinite(native_number_value(v)); }

bool json_is_string_map(const json::value& v) {
  if (!v.is_object()) return false;
  for (const auto& kv : v.get_object())
    if (!kv.value().is_string()) return false;
  return true;
}

bool json_is_safe_integer(const json::value& v) {
  if (!v.is_number()) return false;
  double d = native_number_value(v);
  return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740991.0;
}

bool is_string_array(const json::value& v) {
  if (!v.is_array()) return false;
  for (const json::value& e : v.get_array())
    if (!e.is_string()) return false;
  return true;
}

bool opencode_valid_provider_settings(const json::value& v) {
  return native_members_pass(v, {{"timeout", native_is_timeout},
                                 {"chunkTimeout", json_is_finite_number},
                                 {"compaction", native_is_compaction},
                                 {"transport", native_is_transport}});
}

bool opencode_valid_cost_entry(const json::value& v) {
  if (!v.is_object()) return false;
  const json::object& o = v.get_object();
  const json::value* input = o.if_contains("input");
  const json::value* output = o.if_contains("output");
  if (!input || !json_is_finite_number(*input) || !output || !json_is_finite_number(*output)) return false;
  if (const json::value* tier = o.if_contains("tier")) {
    if (!tier->is_object()) return false;
    const json::value* type = tier->get_object().if_contains("type");
    const json::value* size = tier->get_object().if_contains("size");
    if (!type || !type->is_string() || type->get_string() != "context" || !size || !json_is_safe_integer(*size))
      return false;
  }
  if (const json::value* cache = o.if_contains("cache"))
    return native_members_pass(*cache, {{"read", json_is_finite_number}, {"write", json_is_finite_number}});
  return true;
}

std::optional<std::string> opencode_find_invalid_native_field(const json::value& provider) {
  if (!provider.is_object()) return std::string();
  const json::object& o = provider.get_object();
  if (auto bad = native_first_bad_member(o, {{"name", native_is_string},
                                             {"package", native_is_string},
                                             {"canonical", native_is_string},
                                             {"env", is_string_array},
                                             {"settings", opencode_valid_provider_settings},
                                             {"headers", json_is_string_map},
                                             {"body", native_is_object}}))
    return bad;
  const json::value* models = o.if_contains("models");
  if (!models) return std::nullopt;
  if (!models->is_object()) return std::string("models");
  for (const auto& kv : models->get_object()) {
    if (!kv.value().is_object()) return fmt::format("models.{}", std::string_view(kv.key()));
    if (auto bad = native_first_bad_member(kv.value().get_object(), {{"modelID", native_is_string},
                                                                     {"family", native_is_string},
                                                                     {"name", native_is_string},
                                                                     {"package", native_is_string},
                                                                     {"disabled", native_is_bool},
                                                                     {"settings", native_is_model_settings},
                                                                     {"headers", json_is_string_map},
                                                                     {"body", native_is_object},
                                                                     {"compatibility", native_is_compatibility},
                                                                     {"capabilities", native_is_capabilities},
                                                                     {"variants", native_is_variants},
                                                                     {"cost", native_is_cost},
                                                                     {"limit", native_is_limit}}))
      return fmt::format("models.{}.{}", std::string_view(kv.key()), *bad);
  }
  return std::nullopt;
}

bool opencode_is_valid_native_provider(const json::value& provider) {
  return !opencode_find_invalid_native_field(provider);
}

void opencode_validate_native_provider(std::string_view id, const json::value& provider) {
  std::optional<std::string> bad = opencode_find_invalid_native_field(provider);
  if (!bad) return;
  if (bad->empty())
    throw AppError::localized("provider.opencode.native_not_object",
                              fmt::format("OpenCode 原生供应商「{}」必须是 JSON 对象", id),
                              fmt::format("Native OpenCode provider '{}' must be a JSON object", id));
  throw AppError::localized("provider.opencode.native_invalid_field",
                            fmt::format("OpenCode 原生供应商「{}」的字段 {} 不符合 OpenCode V2 配置格式", id, *bad),
                            fmt::format("Native OpenCode provider '{}' has an invalid field: {}", id, *bad));
}

}  // namespace vellmar::tools
