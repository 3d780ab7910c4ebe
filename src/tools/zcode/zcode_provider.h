// ZCode's provider configuration, "provider_config.json" in the folder "v2" of the ZCode directory: one
// file for every ZCode provider. This program owns, for each of its providers, the provider rule whose
// "providerId" is the provider's id (replaced as a whole) and the two limit values of that provider's
// model rules; every other member of the file is kept. Writers take the ZCode mutex, then the lock
// directory beside the file (tools/zcode/zcode_config.h).
//
// Object members are removed the way the file's other writers remove them: the last member moves into the
// removed member's place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace vellmar::tools {

// ---- the typed provider entry (a ZCode provider's stored settings) ----

struct ZCodeModelLimit {
  std::optional<std::uint64_t> context;
  std::optional<std::uint64_t> output;
};

struct ZCodeModelModalities {
  std::vector<std::string> input;
  std::vector<std::string> output;
};

struct ZCodeModel {
  std::optional<ZCodeModelLimit> limit;
  std::optional<ZCodeModelModalities> modalities;
  std::optional<json::value> reasoning;
  json::object extra;  // other keys, kept
};

struct ZCodeProviderOptions {
  std::optional<std::string> base_url;  // "baseURL"
  std::optional<std::string> api_key;   // "apiKey"
  json::object extra;
};

// Keys on output: name, kind, options, enabled, source, models, then the other keys.
struct ZCodeProviderConfig {
  std::optional<std::string> name;
  std::string kind;  // "anthropic", "openai", "openai-compatible"; empty when absent
  ZCodeProviderOptions options;
  std::optional<bool> enabled;
  std::optional<std::string> source;
  std::vector<std::pair<std::string, ZCodeModel>> models;  // in map order
  json::object extra;

  // Throws AppError Config naming the first member of the wrong type (a null counts as absent).
  static ZCodeProviderConfig from_json(const json::value& value);
  json::value to_json() const;
};

// ---- the file ----

// ZCode directory + "v2" + "provider_config.json".
std::filesystem::path get_zcode_provider_config_path();
// The parsed file, of any JSON kind. {} when its metadata cannot be read; AppError Io with the path when it
// cannot be read; AppError Config "Failed to parse ZCode provider config: {path}: {error}" for bad JSON.
json::value zcode_read_provider_config();
// Creates the folder (AppError Io), writes the document pretty-printed without a final newline.
void zcode_save_provider_config(const std::filesystem::path& path, const json::value& document);
inline void zcode_write_provider_config_document(const std::filesystem::path& path, const json::value& document) {
  zcode_save_provider_config(path, document);
}

// A copy of config.providerConfigRules.providerRules; none when a step is missing or of another kind.
std::vector<json::value> zcode_provider_rules(const json::value& document);
// The rule is an object whose "providerId" and "modelId" are these strings.
bool zcode_model_rule_matches(const json::value& rule, std::string_view provider_id, std::string_view model_id);
// Sets the value at the key path, turning non-objects on the way into objects.
void json_set_path(json::value& target, const std::vector<std::string_view>& keys, json::value value);
// Removes the value at the key path and the objects that became empty on the way (not `target`); answers
// whether `target` is now empty.
bool json_remove_path(json::object& target, const std::vector<std::string_view>& keys);
// AppError Config "ZCode provider_config.json has an unexpected shape ({m}); refusing to rewrite it".
AppError zcode_shape_error(std::string_view message);

// ---- presets ----

struct ZcodePreset {
  std::string_view template_id;
  std::string_view base_url;
  std::string_view access_type;
  std::string_view api_kind;
};
const std::vector<ZcodePreset>& zcode_presets();
const ZcodePreset* find_zcode_preset(std::string_view template_id);
// "openai" -> "openai-responses", "openai-compatible" -> "openai-chat-completions", else "anthropic-messages".
std::string_view zcode_api_kind(std::string_view provider_kind);
// The id is `base`, or `base` + "-" + one or more ASCII digits.
bool zcode_id_matches_template(std::string_view id, std::string_view base);
// Whether the rule is ZCode's own (not written for one of this program's providers).
bool zcode_is_native_provider_rule(const json::value& rule);
inline bool zcode_rule_is_managed(const json::value& rule) { return zcode_is_native_provider_rule(rule); }
// The non-empty string ids of "modelOrder", then "personalModelIds", without repeats.
std::vector<std::string> zcode_rule_model_ids(const json::value& rule_config);

// ---- the writer ----

json::object zcode_build_provider_rule(std::string_view provider_id, const ZCodeProviderConfig& settings);
// Throws the shape error; works on a copy.
json::value zcode_merge_provider_rule(const json::value& document, std::string_view provider_id,
                                      const json::object& rule, const ZCodeProviderConfig* models);
// Answers a shape message, or none.
std::optional<std::string> zcode_apply_model_limits(json::value& model_config_rules, std::string_view provider_id,
                                                    const ZCodeProviderConfig& settings,
                                                    const std::vector<std::string>& old_model_ids);

// Writes the provider's rule and model limits under both ZCode locks.
void zcode_apply_provider_live(std::string_view provider_id, const ZCodeProviderConfig& settings);
// For settings that do not read as ZCodeProviderConfig: a warning, then a minimal rule (kind, options,
// name, enabled; no models) is written and the model rules are left alone.
void zcode_apply_provider_raw(std::string_view provider_id, const json::value& settings);
// Decodes the settings and takes the matching one of the two above.
void zcode_write_provider_json(std::string_view provider_id, const json::value& settings);

// ---- the live-configuration operations ----

// Removes, keeping the order of the rest, every object whose "providerId" is this string.
void remove_entries_with_provider_id(json::array& entries, std::string_view provider_id);
// Removes the provider's id, rules and model rules (and a default selection naming it) under both locks;
// no write when nothing changed; a missing file is a success that creates only its folder. Any failure to
// look at the file other than its absence is AppError Io.
void zcode_remove_live(std::string_view provider_id);
// The "providerId" of every rule that is ZCode's own.
std::set<std::string> zcode_managed_provider_ids();
// The stored (context window, output limit) of a model: manual model rules first, then provider model
// rules; a value counts when it is a non-negative JSON integer.
std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> zcode_model_limits(
    const json::value& document, std::string_view provider_id, std::string_view model_id);
// Each provider rule as provider id -> ZCodeProviderConfig JSON, in file order (a later rule of the same
// id replaces the earlier one in its place); malformed rules are skipped with a warning.
json::object zcode_read_live_providers();

}  // namespace vellmar::tools
