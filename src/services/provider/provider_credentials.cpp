#include "services/provider/provider_credentials.h"

#include <initializer_list>
#include <optional>
#include <string_view>

#include "formats/toml_edit.h"

namespace vellmar::services::provider {

namespace {

// The string at `path` (object members), or empty.
std::string credential_text(const json::value& root, std::initializer_list<std::string_view> path) {
  const json::value* v = &root;
  for (std::string_view key : path) {
    const json::object* obj = v->if_object();
    v = obj ? obj->if_contains(key) : nullptr;
    if (!v) return {};
  }
  return v->is_string() ? std::string(v->get_string()) : std::string();
}

std::string first_credential_text(const json::value& root,
                                  std::initializer_list<std::initializer_list<std::string_view>> paths) {
  for (auto path : paths) {
    std::string text = credential_text(root, path);
    if (!text.empty()) return text;
  }
  return {};
}

// The `config` string of the settings parsed as TOML, as JSON; none when absent or not TOML.
std::optional<json::value> credential_config_toml(const json::value& settings) {
  std::string text = credential_text(settings, {"config"});
  if (text.empty()) return std::nullopt;
  try {
    return formats::toml_to_json(formats::TomlDocument::parse(text).root());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ProviderCredentials codex_credentials(const json::value& settings) {
  ProviderCredentials out;
  out.api_key = credential_text(settings, {"auth", "OPENAI_API_KEY"});
  if (auto config = credential_config_toml(settings)) {
    const std::string name = credential_text(*config, {"model_provider"});
    if (!name.empty()) out.base_url = credential_text(*config, {"model_providers", name, "base_url"});
    if (out.base_url.empty()) out.base_url = credential_text(*config, {"base_url"});
  }
  return out;
}

ProviderCredentials grokbuild_credentials(const json::value& settings) {
  ProviderCredentials out;
  auto config = credential_config_toml(settings);
  if (!config) return out;
  std::string name = credential_text(*config, {"models", "default"});
  if (name.empty()) return out;
  out.base_url = credential_text(*config, {"model", name, "base_url"});
  out.api_key = credential_text(*config, {"model", name, "api_key"});
  return out;
}

ProviderCredentials workbuddy_credentials(const json::value& settings) {
  ProviderCredentials out;
  const json::object* obj = settings.if_object();
  const json::value* models = obj ? obj->if_contains("models") : nullptr;
  if (models && models->is_array() && !models->get_array().empty()) {
    const json::value& first = models->get_array().front();
    out.base_url = credential_text(first, {"url"});
    out.api_key = credential_text(first, {"apiKey"});
  }
  if (out.base_url.empty()) out.base_url = credential_text(settings, {"url"});
  if (out.api_key.empty()) out.api_key = credential_text(settings, {"apiKey"});
  return out;
}

ProviderCredentials read_credentials(const json::value& s, model::AppType app) {
  using model::AppType;
  switch (app) {
    case AppType::Claude:
    case AppType::ClaudeDesktop:
      return {credential_text(s, {"env", "ANTHROPIC_BASE_URL"}),
              first_credential_text(s, {{"env", "ANTHROPIC_AUTH_TOKEN"}, {"env", "ANTHROPIC_API_KEY"}})};
    case AppType::Codex: return codex_credentials(s);
    case AppType::Gemini:
    case AppType::Agy: return {credential_text(s, {"env", "GOOGLE_GEMINI_BASE_URL"}), credential_text(s, {"env", "GEMINI_API_KEY"})};
    case AppType::GrokBuild: return grokbuild_credentials(s);
    case AppType::OpenCode:
    case AppType::MCode:
    case AppType::Dsh: return {credential_text(s, {"options", "baseURL"}), credential_text(s, {"options", "apiKey"})};
    case AppType::Kimi: return {credential_text(s, {"provider", "base_url"}), credential_text(s, {"provider", "api_key"})};
    case AppType::Hermes: return {credential_text(s, {"base_url"}), credential_text(s, {"api_key"})};
    case AppType::Copilot:
      return {first_credential_text(s, {{"provider", "baseUrl"}, {"env", "COPILOT_PROVIDER_BASE_URL"}}),
              first_credential_text(s, {{"provider", "apiKey"}, {"env", "COPILOT_PROVIDER_API_KEY"}})};
    case AppType::CodeBuddy: return {credential_text(s, {"url"}), credential_text(s, {"apiKey"})};
    case AppType::WorkBuddy: return workbuddy_credentials(s);
    case AppType::OpenClaw:
    case AppType::Pi:
    case AppType::Omp:
    case AppType::ZCode: return {credential_text(s, {"baseUrl"}), credential_text(s, {"apiKey"})};
  }
  return {};
}

}  // namespace

ProviderCredentials extract_provider_credentials(const model::Provider& provider, model::AppType app) {
  ProviderCredentials out = read_credentials(provider.settings_config_, app);
  while (!out.base_url.empty() && out.base_url.back() == '/') out.base_url.pop_back();
  return out;
}

}  // namespace vellmar::services::provider
