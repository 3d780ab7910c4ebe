#include "tools/claude_desktop/claude_desktop_direct.h"

#include "core/error.h"
#include "core/text.h"
#include "tools/claude_desktop/claude_desktop_routes.h"

#include <algorithm>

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

bool claude_desktop_needs_routing(const model::Provider& provider) {
  if (provider.id_ == claude_desktop_official_id) return false;
  if (provider.meta_ && provider.meta_->claude_desktop_mode_ == model::ClaudeDesktopMode::Proxy) return true;
  return provider.auth_provider_kind().has_value();
}

std::optional<json::value> claude_desktop_direct_projection(const model::Provider* provider) {
  if (!provider || provider->id_ == claude_desktop_official_id) return std::nullopt;
  const ClaudeDesktopDirectCredentials credentials = claude_desktop_direct_credentials(*provider);
  return build_claude_desktop_gateway_config(credentials.base_url_, credentials.auth_token_,
                                             claude_desktop_direct_models(*provider));
}

}  // namespace vellmar::tools
