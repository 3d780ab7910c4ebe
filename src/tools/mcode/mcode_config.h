// MCode keeps its providers in the YAML file "config.yaml" of its data directory, under the mapping
// "custom_provider" (provider key to entry), next to MCode's own account providers (entries whose "kind"
// is not "custom") and the default models ("defaultModel", "defaultLightModel": "custom_provider:<key>/<model>").
//
// MCode writes the same file itself. The writer therefore takes a lock directory beside the file
// ("<file>.lock", created atomically, broken only once more than 10 s old) and refuses to touch the file
// while someone else holds it. The document is written from its parsed form: comments are not kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "formats/yaml_doc.h"

namespace vellmar::tools {

inline constexpr std::string_view mcode_busy_message = "MCode configuration is busy; retry after MCode finishes saving";

// MCode's data directory + "config.yaml".
std::filesystem::path get_mcode_config_path();

// The top-level mapping. Missing file or empty document: an empty mapping. AppError Message "Cannot read
// MCode configuration: {}" for a read failure, Config "Invalid MCode YAML configuration" for text that is
// not YAML, Config "MCode configuration must be a mapping" for another top level.
formats::yaml::Value mcode_read_config(const std::filesystem::path& path);

// The providers this program may manage: `custom_provider` (missing or null: none) as key to JSON entry
// in file order, without MCode's own account providers (objects whose "kind" is a string other than
// "custom"). Throws the errors of `mcode_read_config` and AppError Config "Invalid MCode custom_provider
// configuration" (not a mapping, a key that is not a string, a value without a JSON form).
json::object mcode_read_providers();
// Whether `custom_provider` holds the key, account providers included.
bool mcode_has_provider(std::string_view provider_id);

// A provider's checks, in order, each AppError InvalidInput: the key (ASCII letters, digits, "-", "_"),
// "api" (when present: anthropic-messages, openai-completions, openai-responses), an http(s)
// "options.baseURL", a non-blank "options.apiKey", a non-empty "models" object without blank keys.
void validate_mcode_provider(std::string_view provider_id, const json::value& settings);

// Writes (entry given) or removes (none) `custom_provider.<key>` under the lock directory. Refuses, with
// the file untouched: a busy lock (AppError Conflict with the busy message); removing or disabling the
// provider or model that "defaultModel"/"defaultLightModel" names (InvalidInput "Select another default
// model in MCode before removing this model or provider"); a non-mapping "custom_provider" (Config
// "Invalid MCode custom_provider configuration"); an existing key with `reject_existing` (InvalidInput
// "MCode provider key '{}' already exists"); an account provider (InvalidInput "MCode owns this account
// provider").
void mcode_write_config(const std::filesystem::path& path, std::string_view provider_id,
                        const std::optional<json::value>& entry, bool reject_existing);

// Removes the provider from MCode's configuration. Succeeds at once when the file is absent; any other
// failure to look at the file is AppError Io, not a success.
void mcode_remove_live(std::string_view provider_id);

// Checks the provider, then writes it into MCode's configuration, refusing a key that already exists.
void mcode_add_provider(std::string_view provider_id, const json::value& settings);

}  // namespace vellmar::tools
