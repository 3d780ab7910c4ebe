#include "tools/hermes/hermes_providers.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/text.h"
#include "formats/yaml_value.h"
#include "live/file_lock.h"
#include "tools/hermes/hermes_config.h"

namespace vellmar::tools {

namespace {

using HermesYaml = formats::yaml::Value;

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> HERMES_CAMEL_KEYS = {{
    {"baseUrl", "base_url"},
    {"apiKey", "api_key"},
    {"apiMode", "api_mode"},
    {"maxTokens", "max_tokens"},
    {"contextLength", "context_length"},
}};

// The "name" of a mapping as a string (tags looked through).
const std::string* hermes_entry_name(const HermesYaml& entry) {
  const HermesYaml* name = entry.untagged().get("name");
  if (!name || !name->untagged().is_string()) return nullptr;
  return &name->untagged().text();
}

const HermesYaml* hermes_section(const HermesYaml& config, std::string_view key) {
  const HermesYaml* v = config.untagged().get(key);
  return v ? &v->untagged() : nullptr;
}

void hermes_put_record(HermesProviderRecords& records, std::string name, json::value record) {
  for (auto& [k, v] : records) {
    if (k == name) {
      v = std::move(record);
      return;
    }
  }
  records.emplace_back(std::move(name), std::move(record));
}

}  // namespace

void hermes_normalize_provider_keys(json::value& record, bool camel_wins) {
  if (!record.is_object()) return;
  json::object& o = record.get_object();
  for (const auto& [camel, snake] : HERMES_CAMEL_KEYS) {
    json::value* v = o.if_contains(camel);
    if (!v) continue;
    json::value moved = std::move(*v);
    o.erase(camel);
    if (camel_wins || !o.contains(snake)) o[snake] = std::move(moved);
  }
  for (std::string_view dropped : {"api", "_zq_source", "provider_key"}) o.erase(dropped);
}

void hermes_models_to_list(json::value& record) {
  if (!record.is_object()) return;
  json::value* models = record.get_object().if_contains("models");
  if (!models || !models->is_object()) return;
  json::array list;
  for (const auto& kv : models->get_object()) {
    json::object model;
    if (kv.value().is_object()) {
      model = kv.value().get_object();
    } else if (!kv.value().is_null()) {
      spdlog::warn("[HermesConfig] Unexpected Hermes model entry for '{}': {}, skipping", std::string_view(kv.key()),
                   json::to_compact(kv.value()));
      continue;
    }
    model["id"] = kv.key();
    list.push_back(std::move(model));
  }
  *models = std::move(list);
}

HermesProviderRecords read_hermes_live_providers() {
  HermesYaml config = hermes_read_config();
  HermesProviderRecords records;
  if (const HermesYaml* custom = hermes_section(config, "custom_providers"); custom && custom->is_sequence()) {
    for (const HermesYaml& item : custom->items()) {
      const std::string* name = hermes_entry_name(item);
      if (!name) continue;
      json::value record;
      try {
        record = formats::yaml_to_json_value(item);
      } catch (const AppError& e) {
        spdlog::warn("[HermesConfig] Failed to convert Hermes provider '{}' to JSON: {}", *name, e.display());
        continue;
      }
      hermes_normalize_provider_keys(record, false);
      hermes_models_to_list(record);
      if (record.is_object()) record.get_object()["_zq_source"] = "custom_providers";
      hermes_put_record(records, *name, std::move(record));
    }
  }
  HermesProviderRecords from_dict;
  if (const HermesYaml* dict = hermes_section(config, "providers"); dict && dict->is_mapping()) {
    for (const formats::yaml::Pair& pair : dict->pairs()) {
      const HermesYaml& key = pair.key.untagged();
      if (!key.is_string()) continue;
      std::string provider_key(text::trim(key.text()));
      if (provider_key.empty()) continue;
      if (!pair.value.untagged().is_mapping()) {
        spdlog::debug("[HermesConfig] Skipping Hermes providers['{}']: not a mapping", provider_key);
        continue;
      }
      json::value record;
      try {
        record = formats::yaml_to_json_value(pair.value);
      } catch (const AppError& e) {
        spdlog::warn("[HermesConfig] Failed to normalize Hermes providers['{}']: {}", provider_key, e.display());
        continue;
      }
      if (!record.is_object()) continue;
      json::object& o = record.get_object();
      std::string name = provider_key;
      if (const json::value* n = o.if_contains("name"); n && n->is_string() && !text::trim(n->get_string()).empty())
        name = std::string(text::trim(n->get_string()));
      o["name"] = name;
      o["provider_key"] = provider_key;
      o["_zq_source"] = "providers_dict";
      from_dict.emplace_back(std::move(name), std::move(record));
    }
  }
  for (auto& [name, record] : from_dict) {
    bool taken = std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.first == name; });
    if (taken) continue;
    hermes_models_to_list(record);
    records.emplace_back(std::move(name), std::move(record));
  }
  return records;
}

HermesProviderRecords hermes_sync_providers() { return read_hermes_live_providers(); }

std::vector<std::string> list_hermes_live_provider_ids() {
  std::vector<std::string> ids;
  for (auto& [name, record] : read_hermes_live_providers()) ids.push_back(std::move(name));
  return ids;
}

std::optional<json::value> get_hermes_live_provider(std::string_view name) {
  for (auto& [n, record] : read_hermes_live_providers())
    if (n == name) return std::move(record);
  return std::nullopt;
}

std::optional<std::string> hermes_title_generation_model(const json::value& record) {
  if (!record.is_object()) return std::nullopt;
  const json::value* v = record.get_object().if_contains("title_generation_model");
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = text::trim(v->get_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void hermes_guard_managed_provider(const HermesYaml& config, std::string_view name, std::string_view action) {
  if (const HermesYaml* custom = hermes_section(config, "custom_providers"); custom && custom->is_sequence()) {
    for (const HermesYaml& item : custom->items()) {
      const std::string* n = hermes_entry_name(item);
      if (n && *n == name) return;
    }
  }
  const HermesYaml* dict = hermes_section(config, "providers");
  if (!dict || !dict->is_mapping()) return;
  for (const formats::yaml::Pair& pair : dict->pairs()) {
    if (!pair.value.untagged().is_mapping()) continue;
    const HermesYaml& key = pair.key.untagged();
    const std::string* value_name = hermes_entry_name(pair.value);
    if ((key.is_string() && key.text() == name) || (value_name && *value_name == name))
      throw AppError::config(
          fmt::format("Provider '{}' is managed by Hermes' 'providers:' dict — {} via Hermes Web UI", name, action));
  }
}

std::optional<std::string> hermes_write_custom_provider(std::string_view id, json::value settings) {
  return live::with_file_ops_lock(hermes_config_lock(), [&]() -> std::optional<std::string> {
    HermesYaml config = hermes_read_config();
    hermes_guard_managed_provider(config, id, "edit");
    std::vector<HermesYaml> list;
    if (const HermesYaml* custom = hermes_section(config, "custom_providers"); custom && custom->is_sequence())
      list = custom->items();

    hermes_normalize_provider_keys(settings, true);
    std::optional<std::string> first_model;
    if (settings.is_object()) {
      json::value* models = settings.get_object().if_contains("models");
      if (models && models->is_array()) {
        json::object by_id;
        for (json::value& element : models->get_array()) {
          if (!element.is_object()) continue;
          json::object model = std::move(element.get_object());
          json::value model_id = model.contains("id") ? model["id"] : json::value();
          model.erase("id");
          if (!model_id.is_string()) continue;
          std::string_view trimmed = text::trim(model_id.get_string());
          if (trimmed.empty()) continue;
          by_id[trimmed] = std::move(model);
        }
        *models = std::move(by_id);
      }
      if (models && models->is_object() && !models->get_object().empty())
        first_model = std::string(models->get_object().begin()->key());
    }

    HermesYaml entry = formats::json_to_yaml_value(settings);
    if (entry.is_mapping()) {
      entry.set("name", HermesYaml::string(std::string(id)));
      if (first_model) entry.set("model", HermesYaml::string(*first_model));
      else entry.erase("model");
    }

    auto old = std::find_if(list.begin(), list.end(), [&](const HermesYaml& item) {
      const std::string* n = hermes_entry_name(item);
      return n && *n == id;
    });
    if (old != list.end()) {
      if (entry.is_mapping() && old->untagged().is_mapping()) {
        for (const formats::yaml::Pair& pair : old->untagged().pairs()) {
          const HermesYaml& key = pair.key.untagged();
          bool present = std::any_of(entry.pairs().begin(), entry.pairs().end(),
                                     [&](const formats::yaml::Pair& p) { return p.key == pair.key; }) ||
                         (key.is_string() && entry.get(key.text()) != nullptr);
          if (!present) entry.pairs().push_back(pair);
        }
      }
      *old = std::move(entry);
    } else {
      list.push_back(std::move(entry));
    }
    return hermes_write_config("custom_providers", HermesYaml::sequence(std::move(list)));
  });
}

std::optional<std::string> hermes_remove_provider(std::string_view id) {
  return live::with_file_ops_lock(hermes_config_lock(), [&]() -> std::optional<std::string> {
    HermesYaml config = hermes_read_config();
    hermes_guard_managed_provider(config, id, "remove");
    const HermesYaml* custom = hermes_section(config, "custom_providers");
    if (!custom || !custom->is_sequence()) return std::nullopt;
    std::vector<HermesYaml> list = custom->items();
    const auto kept = std::remove_if(list.begin(), list.end(), [&](const HermesYaml& item) {
      const std::string* n = hermes_entry_name(item);
      return n && *n == id;
    });
    if (kept == list.end()) return std::nullopt;
    list.erase(kept, list.end());
    return hermes_write_config("custom_providers", HermesYaml::sequence(std::move(list)));
  });
}

}  // namespace vellmar::tools
