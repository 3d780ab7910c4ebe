#include "tools/agy/agy_gateway.h"

#include "tools/provider_file_checks.h"

#include "core/error.h"
#include "database/backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace vellmar::tools {

namespace {

const json::object* agy_member_object(const json::object* obj, std::string_view key) {
  if (!obj) return nullptr;
  const json::value* v = obj->if_contains(key);
  return v ? v->if_object() : nullptr;
}

// A JSON string trimmed of white space; none when empty or not a string.
std::optional<std::string> agy_text_value(const json::value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = database::detail::trim_unicode_space(std::string_view(v->get_string()));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> agy_text_member(const json::object* obj, std::string_view key) {
  return obj ? agy_text_value(obj->if_contains(key)) : std::nullopt;
}

// A JSON integer above 0 that fits 64 unsigned bits.
std::optional<std::uint64_t> agy_count(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64() > 0 ? std::optional<std::uint64_t>(v->get_uint64()) : std::nullopt;
  if (v->is_int64() && v->get_int64() > 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

bool agy_is_true(const json::object* obj, std::string_view key) {
  const json::value* v = obj ? obj->if_contains(key) : nullptr;
  return v && v->is_bool() && v->get_bool();
}

constexpr std::array<std::string_view, 3> genai_efforts = {"low", "medium", "high"};
constexpr std::array<std::string_view, 5> openai_efforts = {"low", "medium", "high", "xhigh", "max"};

bool iequals_ascii_sv(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Where a trailing effort label such as " (High)" starts; none without one.
std::optional<std::size_t> agy_effort_label_start(std::string_view name) {
  if (name.empty() || name.back() != ')') return std::nullopt;
  std::size_t open = name.rfind(" (");
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  std::string_view label = name.substr(open + 2, name.size() - open - 3);
  for (std::string_view known : {"Low", "Medium", "High", "XHigh", "Max"}) {
    if (iequals_ascii_sv(label, known)) return open;
  }
  return std::nullopt;
}

// No character below U+0020 and none from U+007F to U+009F.
bool agy_single_line(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool agy_single_line_string(const json::value& v) { return v.is_string() && agy_single_line(v.get_string()); }

// A member that is there and not null.
const json::value* agy_present(const json::object* obj, std::string_view key) {
  const json::value* v = obj ? obj->if_contains(key) : nullptr;
  return v && !v->is_null() ? v : nullptr;
}

AppError agy_gateway_error(std::string_view message) {
  return AppError::localized("agy.gateway.invalid", fmt::format("Antigravity 网关设置无效：{}", message),
                             fmt::format("Invalid Antigravity gateway settings: {}", message));
}

AppError agy_model_error(std::string_view model, std::string_view zh, std::string_view en) {
  return AppError::localized("agy.gateway.model_options", fmt::format("Antigravity 模型 {}：{}", model, zh),
                             fmt::format("Antigravity model {}: {}", model, en));
}

std::optional<std::uint64_t> agy_positive_integer(const json::value& v) {
  if (v.is_uint64() && v.get_uint64() >= 1) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 1) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

bool agy_effort_allowed(const json::value& v) {
  return v.is_string() && std::find(openai_efforts.begin(), openai_efforts.end(), std::string_view(v.get_string())) !=
                              openai_efforts.end();
}

void agy_check_model_options(const std::string& model, const json::value& options) {
  const json::object* opt = options.if_object();
  if (!opt) throw agy_model_error(model, "模型选项格式不对", "options must be an object");
  if (const json::value* v = agy_present(opt, "displayName"); v && !agy_single_line_string(*v)) {
    throw agy_model_error(model, "显示名无效", "invalid display name");
  }
  std::optional<std::uint64_t> max_tokens;
  std::optional<std::uint64_t> max_output;
  if (const json::value* v = agy_present(opt, "maxTokens")) {
    max_tokens = agy_positive_integer(*v);
    if (!max_tokens) throw agy_model_error(model, "上下文窗口要填正整数", "the context window must be a positive integer");
  }
  if (const json::value* v = agy_present(opt, "maxOutputTokens")) {
    max_output = agy_positive_integer(*v);
    if (!max_output) throw agy_model_error(model, "输出上限要填正整数", "the output limit must be a positive integer");
  }
  if (max_output && !max_tokens) {
    throw agy_model_error(model, "填了输出上限也要填上下文窗口，agy 只收输出上限会报错",
                          "set the context window too; agy fails with an output limit alone");
  }
  if (max_output) {
    std::uint64_t doubled = *max_output > UINT64_MAX / 2 ? UINT64_MAX : *max_output * 2;
    if (*max_tokens < doubled) {
      throw agy_model_error(model, "上下文窗口至少要是输出上限的 2 倍，否则 agy 每次对话都会报错",
                            "the context window must be at least twice the output limit, or every agy turn fails");
    }
  }
  if (const json::value* v = agy_present(opt, "supportsThinking"); v && !v->is_bool()) {
    throw agy_model_error(model, "思考强度开关格式不对", "supportsThinking must be a boolean");
  }
  if (const json::value* v = agy_present(opt, "supportsImages"); v && !v->is_bool()) {
    throw agy_model_error(model, "图片输入开关格式不对", "supportsImages must be a boolean");
  }
  bool efforts_ok = true;
  if (const json::value* v = agy_present(opt, "effortVariants")) {
    efforts_ok = v->is_array() && std::all_of(v->get_array().begin(), v->get_array().end(), agy_effort_allowed);
  }
  if (const json::value* v = agy_present(opt, "defaultEffort"); v && !agy_effort_allowed(*v)) efforts_ok = false;
  if (!efforts_ok) {
    throw agy_model_error(model, "推理强度档位只能是 low、medium、high、xhigh、max",
                          "effort variants must be low, medium, high, xhigh or max");
  }
}

void agy_check_gateway(const json::object& gateway, bool has_url) {
  for (std::string_view key : {"wireProtocol", "defaultModel", "caCertPath"}) {
    if (const json::value* v = agy_present(&gateway, key); v && !agy_single_line_string(*v)) throw agy_gateway_error(key);
  }
  if (const json::value* v = agy_present(&gateway, "wireProtocol")) {
    std::string_view wire = database::detail::trim_unicode_space(std::string_view(v->get_string()));
    if (!wire.empty() && wire != "genai" && wire != "openai") throw agy_gateway_error("wireProtocol must be genai or openai");
    if (wire == "openai" && !has_url) throw agy_gateway_error("the OpenAI protocol needs an endpoint URL");
  }
  if (const json::value* v = agy_present(&gateway, "models")) {
    if (!v->is_array()) throw agy_gateway_error("models must be a list");
    for (const json::value& m : v->get_array()) {
      if (!m.is_string()) throw agy_gateway_error("models must be strings");
      if (!agy_single_line(m.get_string())) throw agy_gateway_error("models");
    }
  }
  if (const json::value* v = agy_present(&gateway, "modelOptions")) {
    if (!v->is_object()) throw agy_model_error("", "模型选项格式不对", "model options must be an object");
    for (const auto& member : v->get_object()) agy_check_model_options(std::string(member.key()), member.value());
  }
  if (const json::value* v = agy_present(&gateway, "customHeaders")) {
    if (!v->is_object()) throw agy_gateway_error("customHeaders must be an object");
    for (const auto& member : v->get_object()) {
      std::string_view name = member.key();
      if (!agy_single_line(name) || name.find(':') != std::string_view::npos || !agy_single_line_string(member.value())) {
        throw agy_gateway_error("customHeaders");
      }
    }
  }
}

}  // namespace

json::value parse_agy_provider_settings(const json::value& settings, bool is_official) {
  validate_gemini_settings_objects(settings);
  json::value copy(settings, {});
  if (is_official) {
    if (!copy.is_object()) copy = json::object();  // what is left to check is the (empty) env
    json::value& env = copy.get_object()["env"];
    if (!env.is_object()) env = json::object();
    env.get_object().erase("GEMINI_API_KEY");
    env.get_object().erase("GOOGLE_GEMINI_BASE_URL");
  }
  const json::object* obj = copy.if_object();
  const json::object* env = agy_member_object(obj, "env");
  const json::object* config_model = agy_member_object(agy_member_object(obj, "config"), "model");
  const json::value* checked[] = {agy_present(env, "GEMINI_API_KEY"), agy_present(env, "GOOGLE_GEMINI_BASE_URL"),
                                  agy_present(config_model, "name"), agy_present(env, "GEMINI_MODEL")};
  for (const json::value* v : checked) {
    if (!v) continue;
    if (!v->is_string()) throw AppError::config("Antigravity credentials, endpoint and model must be strings");
    if (!agy_single_line(v->get_string())) {
      throw AppError::config("Antigravity credentials, endpoint and model must be single-line values");
    }
  }
  const bool has_key = agy_text_member(env, "GEMINI_API_KEY").has_value();
  const bool has_url = agy_text_member(env, "GOOGLE_GEMINI_BASE_URL").has_value();
  if (has_url && !has_key) {
    throw AppError::localized("gemini.validation.missing_api_key", "Gemini 配置缺少必需字段: GEMINI_API_KEY",
                              "Gemini config missing required field: GEMINI_API_KEY");
  }
  if (const json::value* gateway = agy_present(obj, "gateway")) {
    if (!gateway->is_object()) throw agy_gateway_error("gateway must be an object");
    agy_check_gateway(gateway->get_object(), has_url);
  }
  return copy;
}

bool is_agy_official_provider(const model::Provider& provider) {
  return provider.is_official() || (provider.meta_ && provider.meta_->provider_type_ == "google-official");
}

std::string agy_wire_protocol(const json::object* gateway) {
  std::optional<std::string> wire = agy_text_member(gateway, "wireProtocol");
  return wire && *wire == "openai" ? "openai" : "genai";
}

std::string agy_gateway_wire_protocol(const json::value& settings) {
  return agy_wire_protocol(agy_member_object(settings.if_object(), "gateway"));
}

std::optional<AgyGatewayConfig> parse_agy_gateway_config(const json::value& settings) {
  const json::object* gateway = agy_member_object(settings.if_object(), "gateway");
  if (!gateway) return std::nullopt;
  return AgyGatewayConfig{agy_wire_protocol(gateway)};
}

std::optional<json::object> agy_project_models(const json::object* gateway, bool expand_variants) {
  if (!gateway) return std::nullopt;
  std::vector<std::string> ids;
  if (const json::value* models = gateway->if_contains("models"); models && models->is_array()) {
    for (const json::value& m : models->get_array()) {
      std::optional<std::string> id = agy_text_value(&m);
      if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
    }
  }
  if (ids.empty()) return std::nullopt;

  std::string default_id = ids.front();
  if (std::optional<std::string> wanted = agy_text_member(gateway, "defaultModel");
      wanted && std::find(ids.begin(), ids.end(), *wanted) != ids.end()) {
    default_id = *wanted;
  }
  const json::object* options = agy_member_object(gateway, "modelOptions");
  const bool openai = agy_wire_protocol(gateway) == "openai";

  json::array list;
  std::string catalogue_default = default_id;
  for (const std::string& id : ids) {
    const json::object* opt = agy_member_object(options, id);
    json::object base;
    base["modelId"] = id;
    if (opt) {
      if (auto name = agy_text_member(opt, "displayName")) base["displayName"] = *name;
      if (auto max = agy_count(opt->if_contains("maxTokens"))) {
        base["maxTokens"] = *max;
        if (auto out = agy_count(opt->if_contains("maxOutputTokens"))) base["maxOutputTokens"] = *out;
      }
      if (agy_is_true(opt, "supportsThinking")) base["supportsThinking"] = true;
      if (!openai && agy_is_true(opt, "supportsImages")) base["supportsImages"] = true;
    }

    std::vector<std::string_view> variants;
    if (expand_variants && opt) {
      const json::value* listed = opt->if_contains("effortVariants");
      if (listed && listed->is_array()) {
        auto offered = [&](std::string_view level) {
          return std::any_of(listed->get_array().begin(), listed->get_array().end(), [&](const json::value& v) {
            return v.is_string() && std::string_view(v.get_string()) == level;
          });
        };
        auto pick = [&](const auto& table) {
          for (std::string_view level : table) {
            if (offered(level)) variants.push_back(level);
          }
        };
        if (openai) pick(openai_efforts); else pick(genai_efforts);
      }
    }
    if (variants.empty()) {
      list.push_back(std::move(base));
      continue;
    }
    if (id == default_id) {
      std::string_view effort = variants.front();
      std::optional<std::string> wanted;
      if (const json::value* d = opt->if_contains("defaultEffort"); d && d->is_string()) wanted = std::string(d->get_string());
      auto has = [&](std::string_view level) { return std::find(variants.begin(), variants.end(), level) != variants.end(); };
      if (wanted && has(*wanted)) effort = *std::find(variants.begin(), variants.end(), *wanted);
      else if (has("medium")) effort = "medium";
      else if (has("high")) effort = "high";
      catalogue_default = id + "@" + std::string(effort);
    }
    const json::value* name = base.if_contains("displayName");
    std::string base_name =
        strip_agy_effort_label(name ? std::string_view(name->get_string()) : std::string_view(id)).first;
    for (std::string_view level : variants) {
      json::object entry = base;
      entry["modelId"] = id + "@" + std::string(level);
      entry["displayName"] = base_name + " (" + std::string(agy_effort_label(level)) + ")";
      list.push_back(std::move(entry));
    }
  }
  json::object catalogue;
  catalogue["defaultModelId"] = catalogue_default;
  catalogue["list"] = std::move(list);
  return catalogue;
}

std::vector<std::string> agy_model_ids(const json::value& settings) {
  json::value checked;
  try {
    checked = parse_agy_provider_settings(settings, false);
  } catch (const AppError&) {
    return {};  // settings that do not render offer no models
  }
  const json::object* obj = checked.if_object();
  if (!agy_text_member(agy_member_object(obj, "env"), "GEMINI_API_KEY")) return {};
  std::optional<json::object> catalogue = agy_project_models(agy_member_object(obj, "gateway"), true);
  if (!catalogue) return {};
  return collect_model_ids(catalogue->at("list").get_array());
}

bool is_agy_routable(const model::Provider& provider) {
  if (is_agy_official_provider(provider)) return false;
  try {
    parse_agy_provider_settings(provider.settings_config_, false);
  } catch (const AppError&) {
    return false;
  }
  const json::object* obj = provider.settings_config_.if_object();
  if (!agy_text_member(agy_member_object(obj, "env"), "GEMINI_API_KEY")) return false;
  return !agy_text_member(agy_member_object(obj, "gateway"), "caCertPath");
}

std::string_view agy_effort_label(std::string_view level) {
  if (level == "low") return "Low";
  if (level == "medium") return "Medium";
  if (level == "high") return "High";
  if (level == "xhigh") return "XHigh";
  return "Max";
}

std::pair<std::string, std::string> strip_agy_effort_label(std::string_view name) {
  std::optional<std::size_t> open = agy_effort_label_start(name);
  if (!open) return {std::string(name), std::string()};
  return {std::string(name.substr(0, *open)), std::string(name.substr(*open))};
}

std::optional<std::string> agy_base_model_id(const std::optional<std::string>& model_id) {
  if (!model_id) return std::nullopt;
  std::size_t at = model_id->rfind('@');
  if (at != std::string::npos && at > 0) {
    std::string_view level = std::string_view(*model_id).substr(at + 1);
    if (std::find(openai_efforts.begin(), openai_efforts.end(), level) != openai_efforts.end()) {
      return model_id->substr(0, at);
    }
  }
  return model_id;
}

std::string normalize_agy_base_url(std::string_view url) {
  auto strip_slashes = [](std::string_view& t) {
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  };
  std::string_view t = database::detail::trim_unicode_space(url);
  strip_slashes(t);
  if (t.ends_with("/v1beta")) t.remove_suffix(7);
  else if (t.ends_with("/v1")) t.remove_suffix(3);
  strip_slashes(t);
  return std::string(t);
}

std::vector<std::pair<std::string, std::string>> agy_custom_headers(const json::object* gateway) {
  std::vector<std::pair<std::string, std::string>> out;
  const json::object* headers = agy_member_object(gateway, "customHeaders");
  if (!headers) return out;
  for (const auto& member : *headers) {
    std::string_view name = database::detail::trim_unicode_space(member.key());
    std::optional<std::string> value = agy_text_value(&member.value());
    if (!name.empty() && value) out.emplace_back(std::string(name), std::move(*value));
  }
  return out;
}

AgyGatewayProjection agy_project_gateway(const json::value& settings, bool is_official) {
  const json::object* obj = settings.if_object();
  const json::object* env = agy_member_object(obj, "env");
  std::optional<std::string> key = agy_text_member(env, "GEMINI_API_KEY");
  if (!key || is_official) return {};

  const json::object* gw = agy_member_object(obj, "gateway");
  const std::string wire = agy_wire_protocol(gw);
  std::optional<std::string> base = agy_text_member(env, "GOOGLE_GEMINI_BASE_URL");

  json::object gateway;
  gateway["enabled"] = true;
  gateway["url"] = normalize_agy_base_url(base ? std::string_view(*base) : AGY_DEFAULT_BASE_URL);
  gateway["apiKey"] = *key;
  gateway["wireProtocol"] = wire;

  json::object headers;
  for (auto& [name, value] : agy_custom_headers(gw)) headers[name] = value;  // a repeat keeps its place
  if (wire == "genai") {
    bool has_key_header = std::any_of(headers.begin(), headers.end(), [](const auto& member) {
      return iequals_ascii_sv(member.key(), "x-goog-api-key");
    });
    if (!has_key_header) headers["x-goog-api-key"] = *key;
  }
  if (!headers.empty()) gateway["customHeaders"] = std::move(headers);

  AgyGatewayProjection projection;
  projection.gateway_config_["gateway"] = std::move(gateway);
  if (std::optional<json::object> models = agy_project_models(gw, false)) {
    projection.gateway_config_["models"] = std::move(*models);
  }
  if (std::optional<std::string> ca = agy_text_member(gw, "caCertPath")) projection.ca_config_["caCertPath"] = *ca;
  projection.model_catalog_ = agy_project_models(gw, true);
  return projection;
}

AgyGatewayProjection build_agy_live_settings(const json::value& settings, bool is_official) {
  return agy_project_gateway(parse_agy_provider_settings(settings, is_official), is_official);
}

AgyGatewayProjection agy_project_routed_gateway(const AgyGatewayProjection& projection, std::string_view base_url,
                                                std::string_view api_key) {
  std::string wire = "genai";
  const json::object* old_gateway = agy_member_object(&projection.gateway_config_, "gateway");
  if (const json::value* v = old_gateway ? old_gateway->if_contains("wireProtocol") : nullptr; v && v->is_string()) {
    wire = std::string(v->get_string());
  }
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);

  json::object gateway;
  gateway["enabled"] = true;
  gateway["url"] = std::string(base_url) + "/agy";
  gateway["apiKey"] = std::string(api_key);
  gateway["wireProtocol"] = wire;

  AgyGatewayProjection routed;
  routed.gateway_config_["gateway"] = std::move(gateway);
  if (wire == "openai" && projection.model_catalog_) {
    routed.gateway_config_["models"] = json::object(*projection.model_catalog_, {});
  }
  return routed;
}

void append_agy_openai_models(AgyGatewayProjection& settings, const std::vector<json::value>& models) {
  if (models.empty()) return;
  const json::object* gateway = agy_member_object(&settings.gateway_config_, "gateway");
  const json::value* wire = gateway ? gateway->if_contains("wireProtocol") : nullptr;
  if (!wire || !wire->is_string() || wire->get_string() != "openai") return;
  json::value* catalogue = settings.gateway_config_.if_contains("models");
  json::value* list = catalogue && catalogue->is_object() ? catalogue->get_object().if_contains("list") : nullptr;
  if (!list || !list->is_array()) return;
  for (const json::value& entry : models) list->get_array().push_back(json::value(entry, {}));
}

AgyGatewayProjection build_agy_routed_settings(const model::Provider& provider, std::string_view base_url,
                                               const std::vector<json::value>& models) {
  if (is_agy_official_provider(provider)) {
    throw AppError::message("Antigravity 的官方登录不能走路由 (An Antigravity official login cannot be routed)");
  }
  AgyGatewayProjection direct;
  try {
    direct = build_agy_live_settings(provider.settings_config_, false);
  } catch (const AppError& e) {
    throw AppError::message(e.display());
  }
  const json::object* obj = provider.settings_config_.if_object();
  if (!agy_text_member(agy_member_object(obj, "env"), "GEMINI_API_KEY")) {
    throw AppError::message(fmt::format("「{0}」没有 API Key，不能走路由 (\"{0}\" has no API key and cannot be routed)",
                                        provider.name_));
  }
  if (agy_text_member(agy_member_object(obj, "gateway"), "caCertPath")) {
    throw AppError::message(fmt::format(
        "「{0}」用了自定义 CA 证书，只能直连 (\"{0}\" uses a custom CA certificate and can only connect directly)",
        provider.name_));
  }
  AgyGatewayProjection routed = agy_project_routed_gateway(direct, base_url, "PROXY_MANAGED");
  append_agy_openai_models(routed, models);
  return routed;
}

bool agy_model_first_key(const std::optional<std::string>& target, const json::value& entry) {
  if (!target) return false;
  const json::object* obj = entry.if_object();
  const json::value* id = obj ? obj->if_contains("modelId") : nullptr;
  if (!id || !id->is_string()) return true;
  return agy_base_model_id(std::string(id->get_string())) != *target;
}

std::optional<json::object> agy_models_listing(const json::value& settings) {
  std::optional<json::object> catalogue = agy_project_models(agy_member_object(settings.if_object(), "gateway"), true);
  if (!catalogue) return std::nullopt;
  std::optional<std::string> base;
  if (const json::value* d = catalogue->if_contains("defaultModelId"); d && d->is_string()) {
    base = agy_base_model_id(std::string(d->get_string()));
  }
  const json::value* list = catalogue->if_contains("list");
  if (!list || !list->is_array()) return std::nullopt;

  auto entry_base = [](const json::value& entry) -> std::optional<std::string> {
    const json::object* obj = entry.if_object();
    const json::value* id = obj ? obj->if_contains("modelId") : nullptr;
    if (!id || !id->is_string()) return std::nullopt;
    return agy_base_model_id(std::string(id->get_string()));
  };
  std::vector<const json::value*> ordered;
  for (const json::value& entry : list->get_array()) ordered.push_back(&entry);
  std::stable_sort(ordered.begin(), ordered.end(), [&](const json::value* a, const json::value* b) {
    return entry_base(*a) == base && entry_base(*b) != base;
  });

  json::array records;
  for (const json::value* entry : ordered) {
    const json::object* obj = entry->if_object();
    const json::value* id = obj ? obj->if_contains("modelId") : nullptr;
    if (!id || !id->is_string()) continue;
    json::object record;
    record["name"] = "models/" + std::string(id->get_string());
    record["supportedGenerationMethods"] = json::array{"generateContent", "streamGenerateContent", "countTokens"};
    const std::pair<std::string_view, std::string_view> copied[] = {{"displayName", "displayName"},
                                                                    {"maxTokens", "inputTokenLimit"},
                                                                    {"maxOutputTokens", "outputTokenLimit"},
                                                                    {"supportsThinking", "thinking"}};
    for (const auto& [from, to] : copied) {
      if (const json::value* v = obj->if_contains(from)) record[to] = json::value(*v, {});
    }
    records.push_back(std::move(record));
  }
  json::object listing;
  listing["models"] = std::move(records);
  return listing;
}

std::optional<json::object> agy_stack_member_entry(const json::value& entry,
                                                   const std::function<std::string(std::string_view)>& routed_id,
                                                   std::string_view member_name) {
  const json::object* obj = entry.if_object();
  const json::value* id = obj ? obj->if_contains("modelId") : nullptr;
  if (!id || !id->is_string()) return std::nullopt;
  const std::string model_id(id->get_string());
  json::object out(*obj, {});
  out["modelId"] = routed_id(model_id);
  const json::value* name = obj->if_contains("displayName");
  std::string_view shown = name && name->is_string() ? std::string_view(name->get_string()) : std::string_view(model_id);
  auto [base, suffix] = strip_agy_effort_label(shown);
  out["displayName"] = base + "\xEF\xBC\x88" + std::string(member_name) + "\xEF\xBC\x89" + suffix;
  return out;
}

std::vector<std::string> collect_model_ids(const json::array& entries) {
  std::vector<std::string> out;
  for (const json::value& entry : entries) {
    const json::object* obj = entry.if_object();
    const json::value* id = obj ? obj->if_contains("modelId") : nullptr;
    if (id && id->is_string()) out.emplace_back(id->get_string());
  }
  return out;
}

}  // namespace vellmar::tools
