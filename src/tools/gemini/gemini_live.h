// Making a Gemini CLI provider live. The CLI keeps its provider in two files of its configuration
// directory: `.env` (key, endpoint, model and related variables) and `settings.json` (the selected
// authentication type and the model name, among much else). A provider's settings mirror them: `env` (an
// object of strings) and `config` (the settings.json object).
//
// The program owns only some `.env` keys (`is_gemini_env_key`) and two settings.json members
// (security.auth.selectedType and model.name); every other line and member belongs to the user and is
// kept byte for byte. Everything here is pure: the journaled writer reads the files, hands the edits their
// current text and writes what they answer.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "live/live_file_edit.h"
#include "tools/provider_file_checks.h"
#include "formats/env_file.h"
#include "formats/json_patch.h"
#include "model/provider.h"

namespace vellmar::tools {

inline constexpr std::string_view GEMINI_AUTH_OAUTH_PERSONAL = "oauth-personal";
inline constexpr std::string_view GEMINI_AUTH_API_KEY = "gemini-api-key";

// The `.env` keys the program owns: every key beginning with "GOOGLE_", and exactly GEMINI_MODEL,
// GEMINI_API_KEY, CODE_ASSIST_ENDPOINT, CODE_ASSIST_API_VERSION, GEMINI_DEFAULT_AUTH_TYPE,
// GEMINI_CLI_CUSTOM_HEADERS, GEMINI_CLI_USE_COMPUTE_ADC and GEMINI_API_KEY_AUTH_MECHANISM. Case-sensitive.
bool is_gemini_env_key(std::string_view key);

// What a provider writes into the two files.
struct GeminiLiveTarget {
  // The provider's `env` members whose names are owned keys and whose values are strings, in order.
  std::vector<std::pair<std::string, std::string>> env_;
  // The value at /config/model/name, any JSON type; none when missing or null.
  std::optional<json::value> model_name_;
  // "oauth-personal" or "gemini-api-key"; none removes the member (no target built here lacks it).
  std::optional<std::string> selected_type_;
};

// The target of a provider's settings: "oauth-personal" when `official`, else "gemini-api-key". Reads
// only; never fails (members of the wrong type count as absent).
GeminiLiveTarget gemini_auth_type_of(const json::value& settings, bool official);

// validate_gemini_settings_objects: tools/provider_file_checks.h (Antigravity's settings share it).
// The shape check, then: when `env` holds any string values, one of GEMINI_API_KEY, GOOGLE_API_KEY or
// GOOGLE_GENAI_USE_VERTEXAI must be among them (an empty string counts). Throws the localized AppError
// "gemini.validation.missing_api_key".
void validate_gemini_provider_config(const json::value& settings);

// A Google sign-in card: meta `providerType` "google-official" in any ASCII case.
bool is_gemini_google_official(const model::Provider& provider);

// The target a direct switch writes for a provider: the settings' shape checked; the official form for an
// official provider or a Google sign-in card, else the API-key form after validate_gemini_provider_config.
// Throws the validations' AppError.
GeminiLiveTarget gemini_provider_live_target(const model::Provider& provider);

// The target of a routed Gemini CLI: the target's pairs without its own GEMINI_API_KEY and
// GOOGLE_GEMINI_BASE_URL (the real key must never sit in `.env` beside the placeholder), then
// ("GOOGLE_GEMINI_BASE_URL", `base_url`) and ("GEMINI_API_KEY", `api_key`) last; the same model; the API-key
// auth type.
GeminiLiveTarget build_gemini_takeover_plan(const GeminiLiveTarget& target, std::string_view base_url,
                                            std::string_view api_key);

// The `.env` patch of a target: its pairs set in order, every other owned key removed.
formats::EnvLivePatch gemini_target_env_patch(const GeminiLiveTarget& target);

// The settings.json patch: `remove` and `set` only. Sets security.auth.selectedType (or removes it when the
// target has none) and model.name to the target's value unchanged, or removes model.name without one.
formats::JsonPatch gemini_settings_patch(const GeminiLiveTarget& target);

// What the takeover contract records for a routed Gemini CLI: {"env": {...}, "selectedType", "modelName"
// (null without one)}, in that order.
json::object gemini_contract_summary(const GeminiLiveTarget& target);

// The new `.env` text for the current one (none: no file). Lines of other keys, comments, blank lines and
// CRLF line ends stay as they were. None when there is no file and nothing to write. Throws
// formats::LivePatchError Parse for text that is not UTF-8, and AppError InvalidInput for a value holding
// CR, LF or NUL (it would define other variables).
std::optional<std::string> render_gemini_env(const GeminiLiveTarget& target, const std::filesystem::path& path,
                                             const std::optional<std::string>& current);
// The new settings.json text for the current one (none: no file), in the file's own layout. Throws
// formats::LivePatchError (Parse, Shape).
std::string render_gemini_settings(const GeminiLiveTarget& target, const std::filesystem::path& path,
                                   const std::optional<std::string>& current);

// The two files of a direct switch, `.env` first (owner-only: it holds the key), then settings.json, at
// get_gemini_env_path and get_gemini_settings_path.
std::vector<live::LiveFileEdit> gemini_live_file_edits(const GeminiLiveTarget& target);

}  // namespace vellmar::tools
