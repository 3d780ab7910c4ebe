#include "tools/claude_desktop/claude_desktop_direct.h"

#include "core/error.h"
#include "core/text.h"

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

}  // namespace vellmar::tools
