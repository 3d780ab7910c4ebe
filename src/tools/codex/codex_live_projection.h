// What a stored Codex provider contributes to Codex's live config.toml.
//
// A Codex provider keeps, in its settingsConfig, a complete config.toml text ("config") and the content of
// Codex's auth.json ("auth"). Only some keys of that text belong to the provider: the model provider Codex
// must use (with the provider table to write and how that table carries its credential), the model keys,
// four nested model keys and five optional keys. `build_codex_live_config` reduces the settings to those
// parts; it is pure and writes nothing. Applying the result to the live file is codex_live_merge.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"

namespace vellmar::tools {

// ---- key sets of a Codex config.toml, each in its fixed order

// Top-level model keys.
inline constexpr std::array<std::string_view, 4> CODEX_MODEL_KEYS = {
    "model", "review_model", "model_reasoning_effort", "plan_mode_reasoning_effort"};
// Top-level keys a provider may set besides the model keys.
inline constexpr std::array<std::string_view, 5> CODEX_OPTIONAL_KEYS = {
    "web_search", "model_context_window", "model_auto_compact_token_limit", "model_supports_reasoning_summaries",
    "model_verbosity"};
// (table, key) pairs of model keys one level down.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> CODEX_NESTED_PROVIDER_KEYS = {{
    {"agents", "default_subagent_model"},
    {"agents", "default_subagent_reasoning_effort"},
    {"memories", "extract_model"},
    {"memories", "consolidation_model"},
}};
// Top-level keys that belong to the provider: the live merge removes those the new provider does not set.
inline constexpr std::array<std::string_view, 11> CODEX_PROVIDER_KEYS = {
    "model_provider", "openai_base_url",          "model",      "review_model", "model_reasoning_effort",
    "plan_mode_reasoning_effort", "disable_response_storage", "model_catalog_json", "experimental_bearer_token",
    "base_url",       "wire_api"};

// Provider ids Codex knows without a `model_providers` entry.
inline constexpr std::array<std::string_view, 5> CODEX_BUILTIN_PROVIDER_IDS = {
    "amazon-bedrock", "amazon-bedrock-runtime", "openai", "ollama", "lmstudio"};
// Built-in ids whose `model_providers` entry is a custom provider, not the built-in one.
inline constexpr std::array<std::string_view, 3> CODEX_RESERVED_PROVIDER_IDS = {"openai", "ollama", "lmstudio"};
inline constexpr std::array<std::string_view, 2> CODEX_BEDROCK_PROVIDER_IDS = {"amazon-bedrock",
                                                                                "amazon-bedrock-runtime"};

// The file name of the model catalogue this program writes for Codex; a provider's `model_catalog_json`
// naming it is never carried over.
inline constexpr std::string_view CODEX_MANAGED_MODEL_CATALOG_FILE = "zq-varnel-model-catalog.json";

// ---- the projection

// How the custom provider table authenticates. The codes are stored in write plans: do not renumber.
enum class CodexCustomAuth : std::uint8_t {
  EnvKey = 0,        // the table names an environment variable (`env_key`); kept as written
  BearerToken = 1,   // the stored API key was written into the table as `experimental_bearer_token`
  ProviderAuth = 2,  // `auth`, `aws`, `query_params` or an authorization header; `requires_openai_auth` removed
  NoKey = 3,         // no credential at all; `requires_openai_auth` removed
};

// The model provider a Codex provider selects.
struct CodexProviderSelection {
  enum class Kind {
    Official,    // the official Codex login; nothing about the model provider comes from the text
    BuiltIn,     // a built-in id; `table` only for the Bedrock ids (their entry under model_providers)
    Custom,      // `table` written as the custom provider (named "custom" in the live file), with `auth`
    NoProvider,  // neither a provider nor a base URL
  };
  Kind kind = Kind::NoProvider;
  std::string id;                            // BuiltIn
  std::optional<formats::TomlTable> table;   // BuiltIn (optional), Custom (always)
  CodexCustomAuth auth = CodexCustomAuth::NoKey;  // Custom
};

struct CodexLiveProjection {
  CodexProviderSelection selection;
  // CODEX_MODEL_KEYS the text sets at the top level, in key-set order, then `model_catalog_json` when it
  // names a file other than the managed catalogue. Values without decoration.
  std::vector<std::pair<std::string, formats::TomlValue>> model_entries;
  // CODEX_NESTED_PROVIDER_KEYS the text sets (paths of two segments), in key-set order.
  std::vector<std::pair<formats::TomlKeyPath, formats::TomlValue>> nested_entries;
  // CODEX_OPTIONAL_KEYS the text sets, in key-set order.
  std::vector<std::pair<std::string, formats::TomlValue>> optional_entries;
};

// Reduces a Codex provider's settings to its live contribution. `official`: the provider runs on the
// official login; `managed`: the proxy signs its requests with a managed account (so a table without a
// credential is allowed). Throws AppError: Config when the settings are not an object or lack "auth";
// the localized "provider.codex.config.invalid" (unparsable text, checked before `official`),
// "provider.codex.config.missing" (empty text but an API key), "provider.codex.config.no_custom_provider"
// and "provider.codex.config.official_auth_fallback".
CodexLiveProjection build_codex_live_config(const json::value& settings, bool official, bool managed);

// A new TOML text holding the projection: the model and optional entries, then for a Custom selection
// `model_provider = "custom"` and `[model_providers.custom]`. Nested entries are not rendered.
std::string render_codex_projection_text(const CodexLiveProjection& projection);

// The API key to write as a bearer token: the settings' auth.OPENAI_API_KEY, else the table's
// `experimental_bearer_token`, else the document's top-level one; each trimmed, blank ones skipped.
std::optional<std::string> codex_bearer_token(const formats::TomlDocument& doc, const formats::TomlTable* table,
                                              const json::value& settings);
// A table or inline table with a key equal to "authorization" in any ASCII case.
bool codex_has_authorization_header(const formats::TomlItem* item);
// `requires_openai_auth` holds the boolean true.
bool codex_requires_openai_auth(const formats::TomlTable& table);
// The root `model_catalog_json` when it is a string whose file name is not the managed catalogue's.
const formats::TomlItem* codex_provider_catalog_entry(const formats::TomlDocument& doc);

}  // namespace vellmar::tools
