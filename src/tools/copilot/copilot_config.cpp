#include "tools/copilot/copilot_config.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/paths.h"
#include "core/text.h"

namespace vellmar::tools {

namespace {

// The variable's trimmed text when it is a string that is not blank.
std::optional<std::string> copilot_env_text(const json::object& env, std::string_view key) {
  const json::value* v = env.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(v->get_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An unsigned 64-bit decimal with one optional leading "+"; anything else is none.
std::optional<std::uint64_t> copilot_env_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path get_copilot_config_dir() {
  const char* raw = std::getenv("COPILOT_HOME");
  if (raw && *raw) return std::filesystem::path(raw);
  return paths::get_home_dir() / ".copilot";
}

json::object parse_copilot_header_lines(std::string_view input) {
  std::string unescaped;
  unescaped.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\\' && i + 1 < input.size() && input[i + 1] == 'n') {
      unescaped.push_back('\n');
      ++i;
    } else {
      unescaped.push_back(input[i]);
    }
  }
  json::object headers;
  std::string_view rest = unescaped;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = text::trim(line.substr(0, colon));
    if (name.empty()) continue;
    headers[name] = text::trim(line.substr(colon + 1));
  }
  return headers;
}

std::optional<json::object> copilot_settings_from_env(const json::value& settings) {
  if (!settings.is_object()) return std::nullopt;
  const json::object& input = settings.get_object();
  if (const json::value* p = input.if_contains("provider"); p && p->is_object()) return std::nullopt;
  const json::value* env_value = input.if_contains("env");
  if (!env_value || !env_value->is_object()) return std::nullopt;
  const json::object& env = env_value->get_object();
  std::optional<std::string> base_url = copilot_env_text(env, "COPILOT_PROVIDER_BASE_URL");
  if (!base_url) return std::nullopt;

  json::object provider;
  for (auto [var, key] : {std::pair{"COPILOT_PROVIDER_TYPE", "type"}, std::pair{"COPILOT_PROVIDER_WIRE_API", "wireApi"},
                          std::pair{"COPILOT_PROVIDER_TRANSPORT", "transport"}}) {
    if (auto v = copilot_env_text(env, var)) provider[key] = *v;
  }
  provider["baseUrl"] = *base_url;
  if (auto v = copilot_env_text(env, "COPILOT_PROVIDER_API_KEY")) provider["apiKey"] = *v;
  if (auto v = copilot_env_text(env, "COPILOT_PROVIDER_BEARER_TOKEN")) provider["bearerToken"] = *v;
  if (auto v = copilot_env_text(env, "COPILOT_PROVIDER_AZURE_API_VERSION")) provider["azure"] = json::object{{"apiVersion", *v}};
  if (auto v = copilot_env_text(env, "COPILOT_PROVIDER_HEADERS")) {
    json::object headers = parse_copilot_header_lines(*v);
    if (!headers.empty()) provider["headers"] = std::move(headers);
  }

  json::array models;
  std::optional<std::string> model = copilot_env_text(env, "COPILOT_MODEL");
  std::optional<std::string> model_id = copilot_env_text(env, "COPILOT_PROVIDER_MODEL_ID");
  std::optional<std::string> wire_model = copilot_env_text(env, "COPILOT_PROVIDER_WIRE_MODEL");
  std::optional<std::string> id = model ? model : model_id ? model_id : wire_model;
  if (id) {
    json::object entry;
    entry["id"] = *id;
    if (wire_model && *wire_model != *id) entry["wireModel"] = *wire_model;
    if (model_id && *model_id != *id) entry["modelId"] = *model_id;
    for (auto [var, key] : {std::pair{"COPILOT_PROVIDER_MAX_PROMPT_TOKENS", "maxPromptTokens"},
                            std::pair{"COPILOT_PROVIDER_MAX_OUTPUT_TOKENS", "maxOutputTokens"}}) {
      if (auto text = copilot_env_text(env, var))
        if (auto count = copilot_env_count(*text)) entry[key] = *count;
    }
    models.push_back(std::move(entry));
  }

  json::object out;
  out["provider"] = std::move(provider);
  out["models"] = std::move(models);
  for (const auto& item : input) {
    if (item.key() == "env") continue;
    out[item.key()] = item.value();
  }
  return out;
}

}  // namespace vellmar::tools
