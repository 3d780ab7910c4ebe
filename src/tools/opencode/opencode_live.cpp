#include "tools/opencode/opencode_live.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/text.h"
#include "model/provider.h"
#include "tools/opencode/opencode_providers.h"

namespace vellmar::tools {

namespace {

std::optional<bool> opencode_meta_hint(const model::Provider& provider) {
  if (!provider.meta_ || !provider.meta_->opencode_config_format_) return std::nullopt;
  return *provider.meta_->opencode_config_format_ == model::OpenCodeConfigFormat::V2;
}

// A non-blank "npm" and at least one model: the entry defines itself.
bool opencode_defines_itself(const json::value& fragment) {
  if (!fragment.is_object()) return false;
  const json::value* npm = fragment.get_object().if_contains("npm");
  const json::value* models = fragment.get_object().if_contains("models");
  return npm && npm->is_string() && !text::trim(std::string_view(npm->get_string())).empty() && models &&
         models->is_object() && !models->get_object().empty();
}

}  // namespace

void opencode_apply_provider_live(const model::Provider& provider) {
  if (provider.category_ && (*provider.category_ == "omo" || *provider.category_ == "omo-slim")) return;
  const std::string& id = provider.id_;
  OpenCodeFragment resolved = opencode_read_provider_fragment(id, provider.settings_config_, opencode_meta_hint(provider));
  if (resolved.native) {
    opencode_write_provider(id, resolved.fragment, true);
    return;
  }
  const json::value& fragment = resolved.fragment;
  if (!opencode_defines_itself(fragment) && !read_opencode_native_config().contains(id))
    throw AppError::localized(
        "provider.opencode.custom_definition_required",
        "新的 OpenCode 供应商标识需要填写 npm 包和至少一个模型；只有配置中已有的同名供应商可以沿用默认定义",
        "A new OpenCode provider ID requires an npm package and at least one model; only an existing ID in the live "
        "config may inherit defaults");
  try {
    (void)model::from_value<OpenCodeProviderConfig>(fragment);
  } catch (const model::DecodeError& e) {
    spdlog::warn("[ProviderLive] Failed to parse OpenCode provider config for '{}': {}", id, e.display());
    if (!fragment.is_object() || (!fragment.get_object().contains("npm") && !fragment.get_object().contains("options")))
      throw AppError::message(fmt::format(
          "OpenCode provider '{}' has invalid config structure for live config (must contain 'npm' or 'options')", id));
    opencode_write_provider(id, fragment, false);
    spdlog::info("[ProviderLive] OpenCode provider '{}' written as raw JSON to live config", id);
    return;
  }
  opencode_write_provider(id, fragment, false);
  spdlog::info("[ProviderLive] OpenCode provider '{}' written to live config", id);
}

}  // namespace vellmar::tools
