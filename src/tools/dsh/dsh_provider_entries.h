// A DeepSeek Harness provider lives in every profile as one entry of the "llm-pi-ai" plugin override:
// config -> providers -> <provider id>. The application keeps it as a settingsConfig object ("name",
// "options" with baseURL, apiKey and headers, "models" keyed by model id); the entry has "displayName",
// "baseURL", "headers", "apiKeyEnv" and a "models" list, and never the API key itself, which goes into the
// credentials document under a reference name. These are the conversions and the edits of one profile
// text; they are pure, the write plans read and write the files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "formats/yaml_doc.h"

namespace vellmar::tools {

// The ids the application writes are lower-case hyphenated identifiers and never this one.
inline constexpr std::string_view dsh_reserved_provider_id = "deepseek-official";
// The reasoning effort names, in the order they are recognised.
inline constexpr std::string_view dsh_reasoning_effort_names[] = {"off",  "minimal", "low", "medium",
                                                                  "high", "xhigh",   "max"};

// The checks a settingsConfig passes before it is written or saved, in this order: the id, the "api"
// protocol, options.baseURL (http or https with a host), an API key or an "apiKeyEnv", a non-empty "models"
// object, the model ids and values, positive integer limits. Throws AppError InvalidInput.
void validate_dsh_provider_settings(std::string_view provider_id, const json::value& settings);

// "ZQ_VARNEL_DSH_" + the id upper-cased with "-" turned into "_".
std::string dsh_credential_ref_name(std::string_view provider_id);

// false stays false; an object keeps its entries named by an effort (null or string values), "false" counting
// as "off" unless an "off" is there; anything else, or an object left empty, gives none.
std::optional<json::value> normalize_reasoning_efforts(const json::value& value);

// The "llm-pi-ai" override of a profile text, with "config" and "config.providers" filled in as empty
// mappings when missing (the default override when the profile has none). Throws the parse errors and
// AppError Config "Duplicate llm-pi-ai overrides", "Invalid DeepSeek Harness llm-pi-ai configuration" or
// "Invalid DeepSeek Harness providers mapping".
formats::yaml::Value dsh_llm_override(std::string_view text);

// A copy of the provider's entry in a profile text, or none. Throws the errors of `dsh_llm_override`.
std::optional<formats::yaml::Value> dsh_get_provider_entry(std::string_view text, std::string_view provider_id);

// The profile text with the provider's entry set (in place, or appended to "providers") or, without an
// entry, removed. Removing an id the profile does not hold returns the text unchanged without further checks.
// With `refuse_existing`, an id already present is AppError Conflict "DeepSeek Harness provider '<id>' already
// exists". The override is written back with `dsh_set_plugin_entry`; every other byte stays.
std::string dsh_put_provider_entry(std::string_view text, std::string_view provider_id, const json::value* entry,
                                   bool refuse_existing);

struct DshProviderEntry {
  json::value entry;        // the provider entry (a JSON object)
  std::string credentials;  // the credentials text to store; the given one when no reference changes
};

// The provider entry of a settingsConfig. A non-blank options.apiKey is stored as the reference
// `dsh_credential_ref_name` in the credentials document (rewritten whole), unless the settings' "apiKeyEnv"
// already names a reference or an environment variable holding exactly that key. Throws the validation
// errors and the credentials document's errors.
DshProviderEntry dsh_provider_entry_from_settings(std::string_view provider_id, const json::value& settings,
                                                  std::string_view credentials_text);

// Whether a profile text's "llm-pi-ai" override holds the provider under config -> providers (missing
// levels count as empty, tags are looked through). Throws the patch parse errors.
bool dsh_profile_text_has_provider(std::string_view text, std::string_view provider_id);

// Whether any known profile (web and desktop always, headless and acp when their files exist) already
// defines the provider. A missing file defines nothing; AppError Io for another read failure; a profile
// that does not parse fails, the YAML error naming the file in parentheses.
bool dsh_profiles_have_provider(std::string_view provider_id);

}  // namespace vellmar::tools
