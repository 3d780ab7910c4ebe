#include "tools/codex/codex_wire_api.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "formats/toml_edit.h"
#include "tools/codex/codex_provider.h"

namespace vellmar::tools {

namespace {

// Public API hosts of the vendors whose OpenAI-compatible endpoints speak Responses.
constexpr std::array<std::string_view, 7> kResponsesVendorHosts = {
    "open.bigmodel.cn", "api.z.ai",          // Zhipu
    "api.xiaomimimo.com",                    // Xiaomi MiMo
    "api.vozirid.com",  "api.vozirid.cn", "vozirid.ai",  // VoziRid
    "api.longcat.chat",                      // LongCat
};

// Hosts whose Responses endpoints do not offer Codex's web search tool.
constexpr std::array<std::string_view, 11> kNoWebSearchHosts = {
    "api.xiaomimimo.com",                                 // Xiaomi MiMo
    "api.longcat.chat",                                   // LongCat
    "api.vozirid.com",    "api.vozirid.cn", "vozirid.ai", // VoziRid
    "api.stepfun.com",    "api.stepfun.ai",               // StepFun
    "qianfan.baidubce.com",                               // Baidu Qianfan
    "maas-api.cn-huabei-1.xf-yun.com",                    // iFlytek
    "open.bigmodel.cn",   "api.z.ai",                     // Zhipu
};

constexpr std::array<std::string_view, 5> kNoWebSearchModelPrefixes = {"mimo", "longcat", "vozirid", "qwen3-coder",
                                                                       "glm"};

constexpr std::array<std::string_view, 5> kAnthropicFormats = {"anthropic", "anthropic_messages", "anthropic-messages",
                                                               "messages", "claude"};

const json::object* settings_object(const model::Provider& p) { return p.settings_config_.if_object(); }

std::optional<std::string> settings_text(const model::Provider& p, std::string_view key) {
  const json::object* s = settings_object(p);
  const json::value* v = s ? s->if_contains(key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

std::string config_text_of(const model::Provider& p) { return settings_text(p, "config").value_or(""); }

// A top-level string of the config text, trimmed and non-blank.
std::optional<std::string> config_top_string(std::string_view config, std::string_view key) {
  if (text::trim(config).empty()) return std::nullopt;
  try {
    formats::TomlDocument doc = formats::TomlDocument::parse(config);
    const formats::TomlItem* item = doc.root().get(key);
    const formats::TomlValue* v = item ? item->as_value() : nullptr;
    const std::string* s = v ? v->as_string() : nullptr;
    if (!s || text::trim(*s).empty()) return std::nullopt;
    return std::string(text::trim(*s));
  } catch (const formats::TomlParseFailure&) {
    return std::nullopt;
  }
}

std::optional<std::string> auth_kind(const model::Provider& p) {
  if (!p.meta_ || !p.meta_->auth_binding_) return std::nullopt;
  return p.meta_->auth_binding_->auth_provider_;
}

// The account kind that applies: the bound kind, else Copilot for a provider with a GitHub account or a
// Copilot provider type.
std::optional<std::string> effective_auth_kind(const model::Provider& p) {
  if (std::optional<std::string> kind = auth_kind(p)) return kind;
  if (p.meta_ && (p.meta_->github_account_id_ || p.meta_->provider_type_ == std::string("github_copilot"))) {
    return std::string("github_copilot");
  }
  return std::nullopt;
}

// The API format: the provider option, else the settings' `api_format`, else `apiFormat`.
std::optional<std::string> api_format_of(const model::Provider& p) {
  if (p.meta_ && p.meta_->api_format_) return p.meta_->api_format_;
  if (std::optional<std::string> f = settings_text(p, "api_format")) return f;
  return settings_text(p, "apiFormat");
}

bool host_in(std::string_view url, const auto& hosts) {
  return std::any_of(hosts.begin(), hosts.end(), [&](std::string_view h) { return url_host_matches_domain(url, h); });
}

bool declares_catalog_models(const model::Provider& p) {
  const json::object* s = settings_object(p);
  const json::value* catalog = s ? s->if_contains("modelCatalog") : nullptr;
  const json::value* models = catalog && catalog->is_object() ? catalog->get_object().if_contains("models") : nullptr;
  return models && models->is_array() && !models->get_array().empty();
}

}  // namespace

bool url_ends_with_chat_completions(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string lower = text::to_lower_ascii(url);
  return lower.size() > 16 && lower.ends_with("/chat/completions");
}

bool url_host_matches_domain(std::string_view url, std::string_view domain) {
  std::string_view rest = text::trim(url);
  if (std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
  const std::string host = text::to_lower_ascii(rest);
  const std::string want = text::to_lower_ascii(domain);
  if (host.empty() || want.empty()) return false;
  return host == want || (host.size() > want.size() && host.ends_with(want) && host[host.size() - want.size() - 1] == '.');
}

std::optional<std::string> codex_provider_base_url(const model::Provider& provider) {
  if (std::optional<std::string> url = config_top_string(config_text_of(provider), "base_url")) return url;
  for (std::string_view key : {"base_url", "baseURL"}) {
    std::optional<std::string> url = settings_text(provider, key);
    if (url && !text::trim(*url).empty()) return std::string(text::trim(*url));
  }
  return std::nullopt;
}

CodexWireApi provider_codex_wire_api(const model::Provider& provider) {
  if (is_codex_official_auth(provider) || auth_kind(provider) == std::string("xai_oauth")) return CodexWireApi::Responses;
  if (effective_auth_kind(provider) == std::string("github_copilot")) return CodexWireApi::Copilot;
  const std::optional<std::string> format = api_format_of(provider);
  if (format) {
    const std::string lower = text::to_lower_ascii(text::trim(*format));
    if (std::find(kAnthropicFormats.begin(), kAnthropicFormats.end(), lower) != kAnthropicFormats.end()) {
      return CodexWireApi::Anthropic;
    }
  }
  if (std::optional<std::string> url = codex_provider_base_url(provider)) {
    if (host_in(*url, kResponsesVendorHosts) && !url_ends_with_chat_completions(*url) &&
        text::to_lower_ascii(*url).find("/paas/v4") == std::string::npos) {
      return CodexWireApi::Responses;
    }
  }
  if (format == std::string("openai_responses")) return CodexWireApi::Responses;
  if (format == std::string("anthropic")) return CodexWireApi::Anthropic;
  return CodexWireApi::Chat;
}

bool codex_web_search_unsupported(const model::Provider& provider, CodexWireApi wire) {
  if (wire == CodexWireApi::Copilot || wire == CodexWireApi::Anthropic) return true;
  if (wire != CodexWireApi::Responses || !declares_catalog_models(provider)) return false;
  const std::string config = config_text_of(provider);
  if (std::optional<std::string> url = config_top_string(config, "base_url"); url && host_in(*url, kNoWebSearchHosts)) {
    return true;
  }
  if (std::optional<std::string> model = config_top_string(config, "model")) {
    std::string lower = text::to_lower_ascii(*model);
    std::string_view last = lower;
    if (std::size_t slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
    return std::any_of(kNoWebSearchModelPrefixes.begin(), kNoWebSearchModelPrefixes.end(),
                       [&](std::string_view p) { return last.starts_with(p); });
  }
  return false;
}

}  // namespace vellmar::tools
