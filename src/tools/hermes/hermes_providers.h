// Hermes's providers in its "config.yaml": the sequence "custom_providers", which this program writes (one
// entry per provider, identified by its "name"), and the mapping "providers", which Hermes's own web UI
// keeps and this program never edits. Both read as one ordered set of provider records: JSON objects in
// the form the application stores as a Hermes provider's settings (snake_case keys, "models" as a list of
// {id, ...} objects), with "_zq_source" ("custom_providers" or "providers_dict") and, for the mapping,
// "provider_key". Those two keys exist only in records: the writer's normalisation removes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "formats/yaml_doc.h"

namespace vellmar::tools {

// Moves baseUrl, apiKey, apiMode, maxTokens and contextLength to their snake_case keys and removes "api",
// "_zq_source" and "provider_key". When both spellings are present the snake_case value stays when reading
// the file (`camel_wins` false) and the camelCase one replaces it when writing settings the user edited
// (`camel_wins` true). A value that is not an object is left alone.
void hermes_normalize_provider_keys(json::value& record, bool camel_wins);

// Turns a "models" object (id to settings) into a list of settings objects carrying their "id"; null
// settings become {id}, settings that are not objects are skipped with the warning "Unexpected Hermes model
// entry for '{}': {}, skipping". Anything else is left alone.
void hermes_models_to_list(json::value& record);

// Name to record: the "custom_providers" entries first (in order; a repeated name keeps its first place and
// its last record), then the "providers" pairs whose name is not taken yet. Entries that cannot be
// converted are logged and left out. The errors of hermes_read_config.
using HermesProviderRecords = std::vector<std::pair<std::string, json::value>>;
HermesProviderRecords read_hermes_live_providers();
// The records the native import mirrors into the database (the same set).
HermesProviderRecords hermes_sync_providers();
std::vector<std::string> list_hermes_live_provider_ids();
std::optional<json::value> get_hermes_live_provider(std::string_view name);

// "title_generation_model" of a record, trimmed, when it is a non-blank string.
std::optional<std::string> hermes_title_generation_model(const json::value& record);

// Refuses to `action` ("edit", "remove") a provider that only Hermes's "providers" mapping defines (a key
// equal to `name`, or a mapping value whose "name" is `name`): AppError Config "Provider '{}' is managed by
// Hermes' 'providers:' dict — {} via Hermes Web UI". A "custom_providers" entry of that name lets it pass.
void hermes_guard_managed_provider(const formats::yaml::Value& config, std::string_view name, std::string_view action);

// Upserts the "custom_providers" entry named `id` from a provider's settings, under the Hermes configuration
// lock: keys normalised, "models" given as a list becomes a mapping keyed by the trimmed model ids (entries
// without a usable id dropped), "model" set to the first model id (removed when there is none), "name" set to
// `id`. An existing entry of that name keeps its place and the keys the new entry does not set; a new one
// goes last. Returns the backup path of hermes_write_config. Refuses a provider of the "providers" mapping
// (hermes_guard_managed_provider, "edit"); read, conversion and write errors are thrown.
std::optional<std::string> hermes_write_custom_provider(std::string_view id, json::value settings);

// Takes the "custom_providers" entries named `id` out, under the Hermes configuration lock; nothing is
// written when there is none. Returns the backup path of hermes_write_config. Refuses a provider of the
// "providers" mapping (hermes_guard_managed_provider, "remove"); read and write errors are thrown.
std::optional<std::string> hermes_remove_provider(std::string_view id);

}  // namespace vellmar::tools
