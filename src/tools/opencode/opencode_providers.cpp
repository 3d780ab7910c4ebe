#include "tools/opencode/opencode_providers.h"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "live/file_lock.h"
#include "tools/opencode/opencode_config.h"
#include "tools/opencode/opencode_mcp.h"
#include "tools/opencode/opencode_native_rules.h"

namespace vellmar::tools {

VELLMAR_RECORD_DEF(OpenCodeProviderOptions, "OpenCodeProviderOptions",
                   field<&OpenCodeProviderOptions::base_url_>("baseURL"),
                   field<&OpenCodeProviderOptions::api_key_>("apiKey"),
                   field<&OpenCodeProviderOptions::headers_>("headers"),
                   field<&OpenCodeProviderOptions::other_>("").catch_all())

VELLMAR_RECORD_DEF(OpenCodeModel, "OpenCodeModel",
                   field<&OpenCodeModel::name_>("name"),
                   field<&OpenCodeModel::limit_>("limit"),
                   field<&OpenCodeModel::options_>("options"),
                   field<&OpenCodeModel::other_>("").catch_all())

VELLMAR_RECORD_DEF(OpenCodeProviderConfig, "OpenCodeProviderConfig",
                   field<&OpenCodeProviderConfig::npm_>("npm").defaulted(),
                   field<&OpenCodeProviderConfig::name_>("name"),
                   field<&OpenCodeProviderConfig::options_>("options").defaulted(),
                   field<&OpenCodeProviderConfig::models_>("models").defaulted(),
                   field<&OpenCodeProviderConfig::other_>("").catch_all())

namespace {

bool opencode_has_any_key(const json::value& v, std::initializer_list<std::string_view> keys) {
  if (!v.is_object()) return false;
  for (std::string_view k : keys)
    if (v.get_object().contains(k)) return true;
  return false;
}

}  // namespace

bool opencode_detect_native_format(const json::value& fragment, std::optional<bool> hint) {
  if (hint) return *hint;
  if (opencode_has_any_key(fragment, {"npm", "options", "api"})) return false;
  return opencode_has_any_key(fragment, {"package", "settings", "headers", "body", "canonical"});
}

OpenCodeFragment opencode_read_provider_fragment(std::string_view id, const json::value& settings,
                                                 std::optional<bool> hint) {
  OpenCodeFragment as_is{settings, opencode_detect_native_format(settings, hint)};
  if (!opencode_has_any_key(settings, {"$schema", "provider", "providers"})) return as_is;
  spdlog::warn("[OpenCodeConfig] OpenCode provider '{}' has full config structure in settings_config, attempting "
               "to extract fragment",
               id);
  const json::object& o = settings.get_object();
  const json::value* native = nullptr;
  const json::value* legacy = nullptr;
  if (const json::value* p = o.if_contains("providers"); p && p->is_object()) native = p->get_object().if_contains(id);
  if (const json::value* p = o.if_contains("provider"); p && p->is_object()) legacy = p->get_object().if_contains(id);
  if (native && legacy)
    return opencode_is_valid_native_provider(*native) ? OpenCodeFragment{*native, true} : OpenCodeFragment{*legacy, false};
  if (native) return {*native, true};
  if (legacy) return {*legacy, false};
  if (o.contains("provider") || o.contains("providers"))
    throw AppError::localized("provider.opencode.fragment_missing",
                              fmt::format("OpenCode 配置中没有供应商「{}」", id),
                              fmt::format("OpenCode config does not contain provider '{}'", id));
  return as_is;
}

void opencode_write_provider(std::string_view id, const json::value& fragment, bool native,
                             const std::optional<std::string>& default_model) {
  live::with_file_ops_lock(opencode_config_lock(), [&] {
    OpenCodeConfigDocument doc = opencode_read_config(get_opencode_config_path());
    json::value root = doc.document.current;
    json::object& obj = root.as_object();
    std::string_view section_key = native ? "providers" : "provider";
    if (native) {
      opencode_validate_native_provider(id, fragment);
    } else if (const json::value* providers = obj.if_contains("providers"); providers && providers->is_object()) {
      const json::value* shadow = providers->get_object().if_contains(id);
      if (shadow && opencode_is_valid_native_provider(*shadow))
        throw AppError::localized(
            "provider.opencode.native_shadows_legacy",
            fmt::format("OpenCode 配置中已有原生 V2 格式的供应商「{}」，请重新导入供应商后再编辑", id),
            fmt::format("OpenCode provider '{}' has a native V2 declaration. Reload providers before editing it.", id));
    }
    json::value* section = obj.if_contains(section_key);
    if (!section) {
      obj[section_key] = json::object();
      section = obj.if_contains(section_key);
    } else if (!section->is_object()) {
      if (native)
        throw AppError::localized("provider.opencode.providers_not_object", "OpenCode 配置中的 providers 必须是 JSON 对象",
                                  "OpenCode providers must be a JSON object");
      spdlog::warn("[OpenCodeConfig] OpenCode 的供应商配置格式有误，将清空原有供应商配置，再保存当前供应商");
      *section = json::object();
    }
    section->as_object()[id] = fragment;
    if (default_model) obj["model"] = *default_model;
    if (formats::jsonc_set_value(doc.document, root)) opencode_write_config(doc);
  });
}

std::vector<OpenCodeProviderEntry> opencode_read_native_providers() {
  json::value root = read_opencode_config();
  std::vector<OpenCodeProviderEntry> out;
  if (!root.is_object()) return out;
  const json::object& o = root.get_object();
  if (const json::value* legacy = o.if_contains("provider"); legacy && legacy->is_object())
    for (const auto& kv : legacy->get_object()) out.push_back({std::string(kv.key()), kv.value(), false});
  if (const json::value* native = o.if_contains("providers"); native && native->is_object()) {
    for (const auto& kv : native->get_object()) {
      if (auto bad = opencode_find_invalid_native_field(kv.value())) {
        spdlog::warn("[OpenCodeConfig] Invalid native OpenCode provider '{}' at {}, leaving its source untouched",
                     std::string_view(kv.key()), bad->empty() ? "<root>" : *bad);
        continue;
      }
      OpenCodeProviderEntry entry{std::string(kv.key()), kv.value(), true};
      auto same = std::find_if(out.begin(), out.end(), [&](const OpenCodeProviderEntry& e) { return e.id == entry.id; });
      if (same != out.end()) *same = std::move(entry);
      else out.push_back(std::move(entry));
    }
  }
  return out;
}

json::object read_opencode_native_config() {
  json::object out;
  for (OpenCodeProviderEntry& e : opencode_read_native_providers()) out[e.id] = std::move(e.fragment);
  return out;
}

}  // namespace vellmar::tools
