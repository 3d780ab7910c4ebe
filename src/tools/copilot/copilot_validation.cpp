#include "tools/copilot/copilot_validation.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "tools/provider_file_checks.h"

namespace vellmar::tools {

namespace {

constexpr std::array<std::string_view, 7> COPILOT_REASONING_EFFORTS = {"none", "minimal", "low", "medium",
                                                                       "high", "xhigh", "max"};
constexpr std::size_t COPILOT_PROVIDER_ID_MAX_CHARS = 64;

// The code points of a UTF-8 text (an invalid byte stands for itself).
std::vector<char32_t> copilot_code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = text::utf8_sequence_length(s, i);
    if (len <= 1) {
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t cp = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool copilot_is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool copilot_is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool copilot_has_control(std::string_view s) {
  for (char32_t c : copilot_code_points(s))
    if (copilot_is_control(c)) return true;
  return false;
}

// The path of the first string or key holding a control character: keys as "a.b", elements as "a[0]".
std::optional<std::string> copilot_control_char_path(const json::value& v, const std::string& prefix) {
  if (v.is_string()) {
    if (copilot_has_control(std::string_view(v.get_string()))) return prefix;
  } else if (v.is_array()) {
    const json::array& items = v.get_array();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (auto hit = copilot_control_char_path(items[i], fmt::format("{}[{}]", prefix, i))) return hit;
  } else if (v.is_object()) {
    for (const auto& member : v.get_object()) {
      std::string path = prefix.empty() ? std::string(member.key()) : fmt::format("{}.{}", prefix, std::string_view(member.key()));
      if (copilot_has_control(member.key())) return path;
      if (auto hit = copilot_control_char_path(member.value(), path)) return hit;
    }
  }
  return std::nullopt;
}

AppError copilot_validation_error(std::string_view key, std::string zh, std::string en) {
  return AppError::localized(key, std::move(zh), std::move(en));
}

void copilot_validate_byok(std::string_view id, const json::object& settings) {
  const std::vector<char32_t> points = copilot_code_points(id);
  bool id_ok = !points.empty() && points.size() <= COPILOT_PROVIDER_ID_MAX_CHARS;
  for (char32_t c : points) id_ok = id_ok && c != U'/' && !copilot_is_white_space(c) && !copilot_is_control(c);
  if (!id_ok) {
    throw copilot_validation_error(
        "copilot.validation.invalid_provider_id",
        fmt::format("供应商 ID「{}」不可用：不能为空，不能含 / 、空白或控制字符，最多 {} 个字符", id, COPILOT_PROVIDER_ID_MAX_CHARS),
        fmt::format("Provider ID \"{}\" is invalid: it must be non-empty, without /, whitespace or control characters, "
                    "and at most {} characters",
                    id, COPILOT_PROVIDER_ID_MAX_CHARS));
  }
  const json::value* provider = settings.if_contains("provider");
  if (!provider || !provider->is_object()) {
    throw copilot_validation_error("copilot.validation.provider_not_object", "自带模型的 provider 必须是对象",
                                   "The bring-your-own-model provider must be an object");
  }
  const json::value* base = provider->get_object().if_contains("baseUrl");
  const std::string base_url = base && base->is_string() ? std::string(base->get_string()) : std::string();
  if (!is_http_endpoint_url(base_url)) {
    throw copilot_validation_error("copilot.validation.invalid_base_url",
                                   fmt::format("接口地址不是有效的 http(s) 地址: {}", base_url),
                                   fmt::format("The endpoint is not a valid http(s) URL: {}", base_url));
  }
  const json::value* models = settings.if_contains("models");
  if (!models || !models->is_array() || models->get_array().empty()) {
    throw copilot_validation_error("copilot.validation.missing_model", "自带模型至少要有一个模型",
                                   "Bring-your-own-model providers need at least one model");
  }
  // The entries as they would be written: the provider under its name, each model naming its provider.
  json::object entry;
  entry["name"] = json::value(id);
  for (const auto& member : provider->get_object())
    if (member.key() != "name") entry[member.key()] = member.value();
  json::array model_entries;
  for (const json::value& m : models->get_array()) {
    if (!m.is_object()) {
      throw copilot_validation_error("copilot.validation.model_not_object", "每个模型都必须是对象",
                                     "Each model must be an object");
    }
    json::object model;
    if (const json::value* mid = m.get_object().if_contains("id")) model["id"] = *mid;
    model["provider"] = json::value(id);
    for (const auto& member : m.get_object())
      if (member.key() != "id" && member.key() != "provider") model[member.key()] = member.value();
    model_entries.push_back(std::move(model));
  }
  json::object document;
  document["providers"] = json::array{json::value(std::move(entry))};
  document["models"] = std::move(model_entries);
  if (auto path = copilot_control_char_path(document, "")) {
    throw copilot_validation_error("copilot.validation.control_chars", fmt::format("{} 不能包含换行等控制字符", *path),
                                   fmt::format("{} must not contain control characters such as line breaks", *path));
  }
}

}  // namespace

void copilot_validate_config(std::string_view provider_id, const json::value& settings) {
  const json::object* obj = settings.if_object();
  if (!obj) {
    throw copilot_validation_error("copilot.validation.not_object", "GitHub Copilot CLI 配置必须是 JSON 对象",
                                   "GitHub Copilot CLI configuration must be a JSON object");
  }
  if (const json::value* effort = obj->if_contains("reasoningEffort"); effort && !effort->is_null()) {
    bool ok = false;
    if (effort->is_string()) {
      std::string_view e = text::trim(std::string_view(effort->get_string()));
      ok = e.empty();
      for (std::string_view level : COPILOT_REASONING_EFFORTS) ok = ok || e == level;
    }
    if (!ok) {
      const std::string levels = fmt::format("{}", fmt::join(COPILOT_REASONING_EFFORTS, " / "));
      throw copilot_validation_error("copilot.validation.invalid_reasoning_effort", fmt::format("推理强度只能是 {}", levels),
                                     fmt::format("Reasoning effort must be one of {}", levels));
    }
  }
  if (obj->contains("provider")) {
    copilot_validate_byok(provider_id, *obj);
    return;
  }
  const json::value* env = obj->if_contains("env");
  if (!env) return;
  if (!env->is_object()) {
    throw copilot_validation_error("copilot.validation.env_not_object", "GitHub Copilot CLI 的 env 必须是对象",
                                   "GitHub Copilot CLI env must be an object");
  }
  for (const auto& member : env->get_object()) {
    const std::string_view name = member.key();
    if (member.value().is_null()) continue;
    if (!member.value().is_string()) {
      throw copilot_validation_error("copilot.validation.env_not_string",
                                     fmt::format("GitHub Copilot CLI 环境变量 {} 必须是字符串", name),
                                     fmt::format("GitHub Copilot CLI environment variable {} must be a string", name));
    }
    const bool headers = name == "COPILOT_PROVIDER_HEADERS";
    for (char32_t c : copilot_code_points(std::string_view(member.value().get_string()))) {
      if (!copilot_is_control(c) || (headers && (c == U'\r' || c == U'\n'))) continue;
      throw copilot_validation_error(
          "copilot.validation.env_multiline", fmt::format("GitHub Copilot CLI 环境变量 {} 不能包含控制字符", name),
          fmt::format("GitHub Copilot CLI environment variable {} must not contain control characters", name));
    }
  }
}

}  // namespace vellmar::tools
