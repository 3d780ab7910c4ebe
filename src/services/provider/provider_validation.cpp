#include "services/provider/provider_validation.h"

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "formats/png_icon.h"
#include "formats/toml_edit.h"
#include "services/provider/provider_checks.h"
#include "services/provider/provider_credentials.h"
#include "tools/claude/claude_model_keys.h"
#include "tools/claude_desktop/claude_desktop_direct.h"
#include "tools/copilot/copilot_validation.h"
#include "tools/grokbuild/grokbuild_live.h"
#include "tools/kimi/kimi_config.h"
#include "tools/omp/omp_models.h"
#include "tools/opencode/opencode_native_rules.h"
#include "tools/opencode/opencode_providers.h"
#include "tools/pi/pi_models.h"
#include "tools/provider_file_checks.h"
#include "tools/workbuddy/workbuddy_models.h"

namespace vellmar::services::provider {

using model::AppType;

namespace {

// The rule of the applications whose only requirement is an object: its localized refusal.
void require_settings_object(const model::Provider& p, std::string_view key, std::string_view zh_name,
                             std::string_view en_name) {
  if (p.settings_config_.is_object()) return;
  throw AppError::localized(key, fmt::format("{} 配置必须是 JSON 对象", zh_name),
                            fmt::format("{} configuration must be a JSON object", en_name));
}

void validate_codex_settings(const model::Provider& p) {
  require_settings_object(p, "provider.codex.settings.not_object", "Codex", "Codex");
  const json::object& settings = p.settings_config_.get_object();
  const json::value* auth = settings.if_contains("auth");
  if (!auth) {
    throw AppError::localized("provider.codex.auth.missing", fmt::format("供应商 {} 缺少 auth 配置", p.id_),
                              fmt::format("Provider {} is missing auth configuration", p.id_));
  }
  if (!auth->is_object()) {
    throw AppError::localized("provider.codex.auth.not_object", fmt::format("供应商 {} 的 auth 配置必须是 JSON 对象", p.id_),
                              fmt::format("Provider {} auth configuration must be a JSON object", p.id_));
  }
  const json::value* config = settings.if_contains("config");
  if (!config || config->is_null()) return;
  if (!config->is_string()) {
    throw AppError::localized("provider.codex.config.invalid_type", "Codex config 字段必须是字符串",
                              "Codex config field must be a string");
  }
  validate_codex_config_toml(std::string_view(config->get_string()));
}

void validate_grokbuild_settings(const model::Provider& p) {
  require_settings_object(p, "provider.grokbuild.settings.not_object", "Grok Build", "Grok Build");
  const json::value* config = p.settings_config_.get_object().if_contains("config");
  if (!config || !config->is_string()) {
    throw AppError::localized("provider.grokbuild.config.missing", "Grok Build 配置缺少 config 字段",
                              "Grok Build configuration is missing the config field");
  }
  const std::string_view text(config->get_string());
  if (p.is_official()) {
    tools::validate_grokbuild_config_toml(text);
  } else {
    tools::validate_grokbuild_config(text);
  }
}

void validate_opencode_settings(const model::Provider& p) {
  require_settings_object(p, "provider.opencode.settings.not_object", "OpenCode", "OpenCode");
  if (p.category_ == "omo" || p.category_ == "omo-slim") return;
  std::optional<bool> native_hint;
  if (p.meta_ && p.meta_->opencode_config_format_)
    native_hint = *p.meta_->opencode_config_format_ == model::OpenCodeConfigFormat::V2;
  tools::OpenCodeFragment fragment = tools::opencode_read_provider_fragment(p.id_, p.settings_config_, native_hint);
  if (fragment.native) tools::opencode_validate_native_provider(p.id_, fragment.fragment);
}

void validate_app_settings(AppType app, const model::Provider& p) {
  switch (app) {
    case AppType::Claude:
      require_settings_object(p, "provider.claude.settings.not_object", "Claude", "Claude");
      return;
    case AppType::ClaudeDesktop: tools::claude_desktop_validate_settings(p); return;
    case AppType::Codex: validate_codex_settings(p); return;
    case AppType::Gemini:
    case AppType::Agy: tools::validate_gemini_settings_objects(p.settings_config_); return;
    case AppType::GrokBuild: validate_grokbuild_settings(p); return;
    case AppType::OpenCode: validate_opencode_settings(p); return;
    case AppType::OpenClaw:
      require_settings_object(p, "provider.openclaw.settings.not_object", "OpenClaw", "OpenClaw");
      return;
    case AppType::Hermes:
      require_settings_object(p, "provider.hermes.settings.not_object", "Hermes", "Hermes");
      return;
    case AppType::Pi: tools::validate_pi_provider_entry(p.id_, p.settings_config_); return;
    case AppType::MCode: mcode_validate_provider(p.id_, p.settings_config_); return;
    case AppType::Kimi: tools::validate_kimi_provider(p.id_, p.settings_config_); return;
    case AppType::Dsh: dsh_validate_provider(p.id_, p.settings_config_); return;
    case AppType::Omp: tools::omp_validate_provider(p.id_, p.settings_config_); return;
    case AppType::Copilot: tools::copilot_validate_config(p.id_, p.settings_config_); return;
    case AppType::WorkBuddy:
      if (!p.is_official()) {
        tools::workbuddy_validate_settings(p.settings_config_);
      } else if (!p.settings_config_.is_object()) {
        throw AppError::invalid_input("WorkBuddy configuration must be a JSON object");
      }
      return;
    case AppType::CodeBuddy:
      if (!p.is_official()) codebuddy_validate_provider(p.id_, p.settings_config_);
      return;
    case AppType::ZCode:
      if (!p.settings_config_.is_object()) throw AppError::invalid_input("ZCode configuration must be a JSON object");
      return;
  }
}

}  // namespace

void validate_provider_settings(AppType app, const model::Provider& provider) {
  if (provider.meta_) model::check_billing_multiplier(*provider.meta_);
  formats::validate_provider_icon(provider.icon_);
  validate_app_settings(app, provider);
  if (provider.meta_ && provider.meta_->usage_script_) validate_usage_script_interval(*provider.meta_->usage_script_);
}

void normalize_claude_settings(AppType app, model::Provider& provider) {
  if (app != AppType::Claude) return;
  json::value copy = provider.settings_config_;
  if (tools::normalize_claude_model_keys(copy)) provider.settings_config_ = std::move(copy);
}

void dedupe_usage_script_credentials(AppType app, model::Provider& provider) {
  if (!provider.meta_ || !provider.meta_->usage_script_) return;
  model::UsageScript& script = *provider.meta_->usage_script_;
  if (script.template_type_ == "token_plan") return;
  const ProviderCredentials own = extract_provider_credentials(provider, app);
  if (script.api_key_) {
    const std::string_view key = text::trim(*script.api_key_);
    if (key.empty() || key == text::trim(own.api_key)) script.api_key_.reset();
  }
  if (script.base_url_) {
    const std::string url = normalize_base_url(*script.base_url_);
    const std::string own_url = normalize_base_url(own.base_url);
    if (url.empty() || (!own_url.empty() && url == own_url)) script.base_url_.reset();
  }
}

void validate_usage_script_interval(const model::UsageScript& script) {
  if (!script.auto_query_interval_ || *script.auto_query_interval_ <= 1440) return;
  throw AppError::localized(
      "usage_script.interval_too_large",
      fmt::format("自动查询间隔不能超过 1440 分钟（24小时），当前值: {}", *script.auto_query_interval_),
      fmt::format("Auto query interval cannot exceed 1440 minutes (24 hours), current: {}", *script.auto_query_interval_));
}

void validate_codex_config_toml(std::string_view config) {
  if (text::trim(config).empty()) return;
  // The parser's message names at most a key and gives line and column: the line's text, which may hold
  // a bearer token, is never repeated.
  (void)formats::parse_toml_text(config, "config.toml");
}

std::string normalize_base_url(std::string_view text) {
  std::string_view t = text::trim(text);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

}  // namespace vellmar::services::provider
