#include "tools/claude_desktop/claude_desktop_direct.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "tools/claude_desktop/claude_desktop_routes.h"

#include <algorithm>
#include <initializer_list>

#include <optional>
#include <string_view>

namespace vellmar::tools {

namespace {

std::optional<std::string> claude_desktop_env_text(const json::object& env, std::string_view key) {
  const json::value* v = env.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = text::trim(std::string_view(v->get_string()));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

ClaudeDesktopDirectCredentials claude_desktop_direct_credentials(const model::Provider& provider) {
  const json::object* settings = provider.settings_config_.if_object();
  const json::value* env_value = settings ? settings->if_contains("env") : nullptr;
  const json::object* env = env_value ? env_value->if_object() : nullptr;
  if (!env) {
    throw AppError::localized("claude_desktop.provider.env_missing", "Claude Desktop 直连供应商缺少 env 配置",
                              "Claude Desktop direct provider is missing env configuration");
  }
  std::optional<std::string> base_url = claude_desktop_env_text(*env, "ANTHROPIC_BASE_URL");
  if (!base_url) {
    throw AppError::localized("claude_desktop.provider.base_url_missing", "Claude Desktop 直连供应商缺少 ANTHROPIC_BASE_URL",
                              "Claude Desktop direct provider is missing ANTHROPIC_BASE_URL");
  }
  std::optional<std::string> token = claude_desktop_env_text(*env, "ANTHROPIC_AUTH_TOKEN");
  if (!token) {
    throw AppError::localized("claude_desktop.provider.auth_token_missing",
                              "Claude Desktop 直连供应商缺少 ANTHROPIC_AUTH_TOKEN（Bearer Token）",
                              "Claude Desktop direct provider is missing ANTHROPIC_AUTH_TOKEN (Bearer Token)");
  }
  return {std::move(*base_url), std::move(*token)};
}

int claude_model_family_rank(std::string_view model) {
  const std::optional<std::string_view> family = claude_model_family_name(model);
  if (!family) return 4;
  if (*family == "sonnet") return 0;
  if (*family == "opus") return 1;
  if (*family == "fable") return 2;
  return 3;
}

std::vector<ClaudeDesktopInferenceModel> claude_desktop_direct_models(const model::Provider& provider) {
  std::vector<ClaudeDesktopInferenceModel> models;
  if (!provider.meta_) return models;
  for (const auto& [key, route] : provider.meta_->claude_desktop_model_routes_) {
    std::string_view name = text::trim(key);
    if (name.empty()) continue;
    if (!is_claude_route_model(name)) {
      throw AppError::localized(
          "claude_desktop.provider.route_invalid",
          fmt::format("Claude Desktop 直连模型必须使用 claude-* 或 anthropic/claude-* 名称: {}", name),
          fmt::format("Claude Desktop direct model must use a claude-* or anthropic/claude-* name: {}", name));
    }
    std::string_view target = text::trim(route.model_);
    if (!target.empty() && target != name) {
      throw AppError::localized(
          "claude_desktop.provider.direct_mapping_unsupported",
          fmt::format("Claude Desktop 直连模式不能映射模型: {} -> {}；非 Claude 官方模型请使用本地路由模式", name, target),
          fmt::format("Claude Desktop direct mode cannot map models: {} -> {}; use proxy mode for non-Claude official models",
                      name, target));
    }
    ClaudeDesktopInferenceModel m;
    m.name_ = std::string(name);
    if (route.label_override_ && !text::trim(*route.label_override_).empty()) {
      m.label_ = std::string(text::trim(*route.label_override_));
    }
    m.supports1m_ = route.supports1m_.value_or(false);
    models.push_back(std::move(m));
  }
  std::stable_sort(models.begin(), models.end(),
                   [](const ClaudeDesktopInferenceModel& a, const ClaudeDesktopInferenceModel& b) {
                     const int ra = claude_model_family_rank(a.name_);
                     const int rb = claude_model_family_rank(b.name_);
                     if (ra != rb) return ra < rb;
                     if (a.name_ != b.name_) return a.name_ < b.name_;
                     return a.supports1m_ && !b.supports1m_;
                   });
  return models;
}

void claude_desktop_validate_provider(const model::Provider& provider) {
  if (provider.id_ == claude_desktop_official_id) return;
  if (!provider.settings_config_.is_object()) {
    throw AppError::localized("claude_desktop.provider.settings_not_object", "Claude Desktop 直连供应商配置必须是 JSON 对象",
                              "Claude Desktop direct provider configuration must be a JSON object");
  }
  if (const model::ProviderMeta* meta = provider.meta_ ? &*provider.meta_ : nullptr) {
    // The untrimmed value is compared: only a blank format counts as unset.
    if (meta->api_format_ && !text::trim(*meta->api_format_).empty() && *meta->api_format_ != "anthropic") {
      throw AppError::localized("claude_desktop.provider.api_format_unsupported",
                                "Claude Desktop 第一阶段只支持原生 Anthropic Messages API",
                                "Claude Desktop phase 1 only supports native Anthropic Messages API");
    }
    if (meta->claude_desktop_mode_ == model::ClaudeDesktopMode::Proxy) {
      throw AppError::localized("claude_desktop.provider.mode_unsupported",
                                "该供应商是 Claude Desktop 本地路由模式，不能按直连模式写入",
                                "This Claude Desktop provider uses proxy mode and cannot be written as direct mode");
    }
    if (provider.auth_provider_kind()) {
      throw AppError::localized("claude_desktop.provider.type_unsupported",
                                "Claude Desktop 直连模式不支持需要本地代理转换的供应商",
                                "Claude Desktop direct mode does not support providers that require local proxy conversion");
    }
    if (meta->is_full_url_ == true) {
      throw AppError::localized("claude_desktop.provider.full_url_unsupported",
                                "Claude Desktop 直连模式不支持完整 URL 端点配置",
                                "Claude Desktop direct mode does not support full URL endpoint configuration");
    }
  }
  (void)claude_desktop_direct_models(provider);
  (void)claude_desktop_direct_credentials(provider);
}

namespace {

// The first of `keys` that `obj` holds as a string, trimmed (possibly empty); none when none is a string.
std::optional<std::string_view> first_present_text(const json::object* obj, std::initializer_list<std::string_view> keys) {
  if (!obj) return std::nullopt;
  for (std::string_view key : keys) {
    const json::value* v = obj->if_contains(key);
    if (v && v->is_string()) return text::trim(std::string_view(v->get_string()));
  }
  return std::nullopt;
}

bool has_text(const std::optional<std::string_view>& v) { return v && !v->empty(); }

}  // namespace

void claude_desktop_validate_proxy_provider(const model::Provider& provider) {
  if (provider.id_ == claude_desktop_official_id) return;
  const json::object* settings = provider.settings_config_.if_object();
  if (!settings) {
    throw AppError::localized("claude_desktop.provider.settings_not_object", "Claude Desktop 本地路由供应商配置必须是 JSON 对象",
                              "Claude Desktop proxy provider configuration must be a JSON object");
  }
  if (provider.meta_ && provider.meta_->api_format_) {
    const std::string& format = *provider.meta_->api_format_;
    if (!format.empty() && format != "anthropic" && format != "openai_chat" && format != "gemini_native" &&
        format != "openai_responses") {
      throw AppError::localized("claude_desktop.provider.api_format_unsupported",
                                fmt::format("Claude Desktop 本地路由模式不支持 API 格式: {}", format),
                                fmt::format("Claude Desktop proxy mode does not support API format: {}", format));
    }
  }
  (void)build_claude_desktop_proxy_routes(provider);
  const json::value* env_value = settings->if_contains("env");
  const json::object* env = env_value ? env_value->if_object() : nullptr;
  std::optional<std::string_view> base_url = first_present_text(env, {"ANTHROPIC_BASE_URL"});
  if (!has_text(base_url)) base_url = first_present_text(settings, {"base_url", "baseURL", "apiEndpoint"});
  bool key_ok = true;
  const bool managed = provider.auth_provider_kind().has_value() ||
                       (provider.meta_ && provider.meta_->auth_binding_ &&
                        provider.meta_->auth_binding_->source_ == model::AuthBindingSource::ManagedAccount);
  if (!managed) {
    std::optional<std::string_view> key = first_present_text(
        env, {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY"});
    if (!has_text(key)) key = first_present_text(settings, {"apiKey", "api_key"});
    key_ok = has_text(key);
  }
  if (!has_text(base_url) || !key_ok) {
    throw AppError::localized("claude_desktop.provider.credentials_missing",
                              "Claude Desktop 本地路由供应商缺少 Base URL 或 API Key",
                              "Claude Desktop proxy provider is missing Base URL or API key");
  }
}

void claude_desktop_validate_settings(const model::Provider& provider) {
  if (provider.id_ == claude_desktop_official_id) return;
  if (provider.meta_ && provider.meta_->claude_desktop_mode_ == model::ClaudeDesktopMode::Proxy) {
    claude_desktop_validate_proxy_provider(provider);
    return;
  }
  claude_desktop_validate_provider(provider);
}

bool claude_desktop_needs_routing(const model::Provider& provider) {
  if (provider.id_ == claude_desktop_official_id) return false;
  if (provider.meta_ && provider.meta_->claude_desktop_mode_ == model::ClaudeDesktopMode::Proxy) return true;
  return provider.auth_provider_kind().has_value();
}

std::optional<json::value> claude_desktop_direct_projection(const model::Provider* provider) {
  if (!provider || provider->id_ == claude_desktop_official_id) return std::nullopt;
  claude_desktop_validate_provider(*provider);
  const ClaudeDesktopDirectCredentials credentials = claude_desktop_direct_credentials(*provider);
  return build_claude_desktop_gateway_config(credentials.base_url_, credentials.auth_token_,
                                             claude_desktop_direct_models(*provider));
}

}  // namespace vellmar::tools
