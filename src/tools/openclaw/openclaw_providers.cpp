#include "tools/openclaw/openclaw_providers.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "model/provider.h"

namespace vellmar::tools {

VELLMAR_RECORD_DEF(OpenClawProviderConfig, "OpenClawProviderConfig",
                   field<&OpenClawProviderConfig::base_url_>("baseUrl"),
                   field<&OpenClawProviderConfig::api_key_>("apiKey"),
                   field<&OpenClawProviderConfig::api_>("api"),
                   field<&OpenClawProviderConfig::models_>("models").defaulted().omit_if_empty(),
                   field<&OpenClawProviderConfig::headers_>("headers").defaulted().omit_if_empty(),
                   field<&OpenClawProviderConfig::other_>("").catch_all())

OpenClawWriteOutcome openclaw_write_provider(std::string_view id, const json::value& settings) {
  json::value config = read_openclaw_config();
  // A root that is not an object is refused by the section write.
  json::object root = config.is_object() ? config.get_object() : json::object();
  json::value* models = root.if_contains("models");
  if (!models) {
    json::object fresh;
    fresh["mode"] = "merge";
    fresh["providers"] = json::object();
    root["models"] = std::move(fresh);
    models = root.if_contains("models");
  } else if (!models->is_object()) {
    *models = json::object();
  }
  json::object& models_obj = models->as_object();
  json::value* providers = models_obj.if_contains("providers");
  if (!providers) {
    models_obj["providers"] = json::object();
    providers = models_obj.if_contains("providers");
  } else if (!providers->is_object()) {
    *providers = json::object();
  }
  providers->as_object()[id] = settings;
  return write_openclaw_section("models", *models);
}

OpenClawWriteOutcome remove_openclaw_provider(std::string_view id) {
  json::value config = read_openclaw_config();
  json::value* models = config.is_object() ? config.get_object().if_contains("models") : nullptr;
  json::value* providers = models && models->is_object() ? models->get_object().if_contains("providers") : nullptr;
  if (!providers || !providers->is_object() || !providers->get_object().contains(id)) return {};
  providers->get_object().erase(id);  // the last member moves into the hole
  return write_openclaw_section("models", *models);
}

json::object read_openclaw_providers() {
  json::value config = read_openclaw_config();
  const json::value* models = config.is_object() ? config.get_object().if_contains("models") : nullptr;
  const json::value* providers =
      models && models->is_object() ? models->get_object().if_contains("providers") : nullptr;
  return providers && providers->is_object() ? providers->get_object() : json::object();
}

std::vector<std::pair<std::string, OpenClawProviderConfig>> read_openclaw_provider_configs() {
  std::vector<std::pair<std::string, OpenClawProviderConfig>> out;
  for (const auto& kv : read_openclaw_providers()) {
    try {
      out.emplace_back(std::string(kv.key()), model::from_value<OpenClawProviderConfig>(kv.value()));
    } catch (const model::DecodeError& e) {
      spdlog::warn("[OpenClawConfig] Failed to parse OpenClaw provider '{}': {}", std::string_view(kv.key()),
                   e.display());
    }
  }
  return out;
}

void openclaw_apply_provider_live(const model::Provider& provider) {
  const std::string& id = provider.id_;
  const json::value& settings = provider.settings_config_;
  json::value normalised;
  try {
    normalised = model::to_value(model::from_value<OpenClawProviderConfig>(settings));
  } catch (const model::DecodeError& e) {
    spdlog::warn("[ProviderLive] Failed to parse OpenClaw provider config for '{}': {}", id, e.display());
    const bool has_shape = settings.is_object() && (settings.get_object().contains("baseUrl") ||
                                                    settings.get_object().contains("api") ||
                                                    settings.get_object().contains("models"));
    if (!has_shape)
      throw AppError::message(fmt::format(
          "OpenClaw provider '{}' has invalid config structure for live config (must contain 'baseUrl', 'api', or "
          "'models')",
          id));
    openclaw_write_provider(id, settings);
    spdlog::info("[ProviderLive] OpenClaw provider '{}' written as raw JSON to live config", id);
    return;
  }
  openclaw_write_provider(id, normalised);
  spdlog::info("[ProviderLive] OpenClaw provider '{}' written to live config", id);
}

}  // namespace vellmar::tools
