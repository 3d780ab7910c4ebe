#include "services/provider/native_import.h"

#include <functional>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/text.h"
#include "database/dao/providers.h"
#include "formats/json_patch.h"
#include "model/provider.h"
#include "tools/hermes/hermes_providers.h"
#include "tools/openclaw/openclaw_providers.h"
#include "tools/opencode/opencode_providers.h"

namespace vellmar::services::provider {

namespace {

using model::AppType;
using model::OpenCodeConfigFormat;
using model::Provider;

// One entry of a tool's file, with what the import needs to know of it.
struct ImportEntry {
  std::string key;
  json::value fragment;
  std::string name;  // the name a new provider gets
  std::optional<OpenCodeConfigFormat> format;
  bool skip = false;
  std::optional<std::string> skip_warning;
};

// Changes `stored` to match `entry` and answers whether anything changed.
using UpdateRule = std::function<bool(Provider& stored, const ImportEntry& entry)>;

Provider imported_provider(const ImportEntry& entry) {
  Provider p;
  p.id_ = entry.key;
  p.name_ = entry.name;
  p.settings_config_ = entry.fragment;
  model::ProviderMeta meta;
  meta.live_config_managed_ = true;
  meta.opencode_config_format_ = entry.format;
  p.meta_ = std::move(meta);
  return p;
}

std::size_t run_native_import(const database::Database& db, AppType app, std::string_view tool,
                              const std::vector<ImportEntry>& entries, const UpdateRule& update) {
  if (entries.empty()) return 0;
  database::ProviderTable table(db);
  std::unordered_set<std::string> known = table.list_provider_ids(app);
  std::size_t changed = 0;
  for (const ImportEntry& entry : entries) {
    if (entry.skip) {
      if (entry.skip_warning) spdlog::warn("[ProviderLive] {}", *entry.skip_warning);
      continue;
    }
    if (!known.contains(entry.key)) {
      try {
        table.save_provider(app, imported_provider(entry));
        ++changed;
        spdlog::info("[ProviderLive] Imported {} provider '{}' from live config", tool, entry.key);
      } catch (const AppError& e) {
        spdlog::warn("[ProviderLive] Failed to import {} provider '{}': {}", tool, entry.key, e.display());
      }
      continue;
    }
    std::optional<Provider> stored;
    try {
      stored = table.get_provider_by_id(entry.key, app);
    } catch (const AppError& e) {
      spdlog::warn("[ProviderLive] Failed to look up {} provider '{}': {}", tool, entry.key, e.display());
      continue;
    }
    if (!stored) {
      spdlog::warn("[ProviderLive] {} provider '{}' disappeared while importing live config", tool, entry.key);
      continue;
    }
    if (!update(*stored, entry)) continue;
    try {
      table.save_provider(app, *stored);
      ++changed;
      spdlog::info("[ProviderLive] Updated {} provider '{}' from live config", tool, entry.key);
    } catch (const AppError& e) {
      spdlog::warn("[ProviderLive] Failed to update {} provider '{}' from live config: {}", tool, entry.key,
                   e.display());
    }
  }
  return changed;
}

// The update rule of the tools whose file version simply replaces the stored settings.
bool replace_settings_when_different(Provider& stored, const ImportEntry& entry) {
  if (formats::json_values_equal(stored.settings_config_, entry.fragment)) return false;
  stored.settings_config_ = entry.fragment;
  return true;
}

std::optional<std::string> string_member(const json::value& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  const json::value* m = v.get_object().if_contains(key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::string(m->get_string());
}

}  // namespace

std::size_t import_opencode_live_providers(const database::Database& db) {
  std::vector<ImportEntry> entries;
  for (tools::OpenCodeProviderEntry& e : tools::opencode_read_native_providers()) {
    ImportEntry entry{e.id, std::move(e.fragment), e.id};
    if (e.native) {
      entry.format = OpenCodeConfigFormat::V2;
      if (auto name = string_member(entry.fragment, "name")) entry.name = *name;
    } else {
      try {
        auto decoded = model::from_value<tools::OpenCodeProviderConfig>(entry.fragment);
        if (decoded.name_) entry.name = *decoded.name_;
      } catch (const model::DecodeError& err) {
        entry.skip = true;
        entry.skip_warning = fmt::format("Failed to parse provider '{}': {}", entry.key, err.display());
      }
    }
    entries.push_back(std::move(entry));
  }
  return run_native_import(db, AppType::OpenCode, "OpenCode", entries, [](Provider& stored, const ImportEntry& entry) {
    std::optional<OpenCodeConfigFormat> stored_format =
        stored.meta_ ? stored.meta_->opencode_config_format_ : std::nullopt;
    if (formats::json_values_equal(stored.settings_config_, entry.fragment) && stored.name_ == entry.name &&
        stored_format == entry.format)
      return false;
    stored.name_ = entry.name;
    stored.settings_config_ = entry.fragment;
    if (!stored.meta_) stored.meta_.emplace();
    stored.meta_->opencode_config_format_ = entry.format;
    return true;
  });
}

std::size_t import_openclaw_live_providers(const database::Database& db) {
  std::vector<ImportEntry> entries;
  for (auto& [id, config] : tools::read_openclaw_provider_configs()) {
    ImportEntry entry{id, json::value(), id};
    if (text::trim(id).empty()) {
      entry.skip = true;
      entry.skip_warning = "Skipping OpenClaw provider with empty id";
    } else if (config.models_.empty()) {
      entry.skip = true;
      entry.skip_warning = fmt::format("Skipping OpenClaw provider '{}': no models defined", id);
    } else {
      try {
        entry.fragment = model::to_value(config);
        if (config.models_.front().name_) entry.name = *config.models_.front().name_;
      } catch (const AppError& e) {
        entry.skip = true;
        entry.skip_warning = fmt::format("Failed to serialize OpenClaw provider '{}': {}", id, e.display());
      }
    }
    entries.push_back(std::move(entry));
  }
  return run_native_import(db, AppType::OpenClaw, "OpenClaw", entries, replace_settings_when_different);
}

std::size_t import_hermes_live_providers(const database::Database& db) {
  std::vector<ImportEntry> entries;
  for (auto& [name, record] : tools::hermes_sync_providers()) {
    ImportEntry entry{name, std::move(record), name};
    if (text::trim(name).empty()) {
      entry.skip = true;
      entry.skip_warning = "Skipping Hermes provider with empty name";
    }
    entries.push_back(std::move(entry));
  }
  return run_native_import(db, AppType::Hermes, "Hermes", entries, replace_settings_when_different);
}

std::size_t import_zcode_provider_entries(const database::Database& db, const std::vector<ZCodeLiveEntry>& entries,
                                          const std::unordered_set<std::string>& managed_ids) {
  std::vector<ImportEntry> import;
  for (const ZCodeLiveEntry& e : entries) {
    ImportEntry entry{e.key, e.fragment, string_member(e.fragment, "name").value_or(e.key)};
    entry.skip = managed_ids.contains(e.key);
    import.push_back(std::move(entry));
  }
  return run_native_import(db, AppType::ZCode, "ZCode", import, [](Provider& stored, const ImportEntry& entry) {
    json::value merged = zcode_merge_settings(stored.settings_config_, entry.fragment);
    if (formats::json_values_equal(merged, stored.settings_config_)) return false;
    stored.settings_config_ = std::move(merged);
    return true;
  });
}

json::value zcode_merge_settings(const json::value& stored, const json::value& fragment) {
  if (!stored.is_object() || !fragment.is_object()) return fragment;
  json::object merged = stored.get_object();
  for (const auto& kv : fragment.get_object()) {
    std::string_view key = kv.key();
    const json::value* old = stored.get_object().if_contains(key);
    if (key == "models" && old && old->is_object() && kv.value().is_object()) {
      json::object models;
      for (const auto& m : kv.value().get_object()) {
        const json::value* old_model = old->get_object().if_contains(m.key());
        if (old_model && old_model->is_object() && m.value().is_object()) {
          json::object laid = old_model->get_object();
          for (const auto& member : m.value().get_object()) laid[member.key()] = member.value();
          models[m.key()] = std::move(laid);
        } else {
          models[m.key()] = m.value();
        }
      }
      merged[key] = std::move(models);
    } else if (key == "options" && old && old->is_object() && kv.value().is_object()) {
      json::object options = old->get_object();
      for (const auto& member : kv.value().get_object()) options[member.key()] = member.value();
      merged[key] = std::move(options);
    } else {
      merged[key] = kv.value();
    }
  }
  return merged;
}

}  // namespace vellmar::services::provider
