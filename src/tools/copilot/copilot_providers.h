// The GitHub Copilot command line's bring-your-own-model providers: "providers.json" declares providers
// (each named by "name") and models (each naming its provider in "provider", identified by "id"); the
// command line's "settings.json" names the default model as "<provider name>/<model id>". This program
// keeps one Copilot provider per declared provider, and refuses edits that take away the default model.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vellmar::tools {

// COPILOT_PROVIDERS_CONFIG when set and not empty, else the Copilot configuration directory +
// "providers.json".
std::filesystem::path get_copilot_providers_path();
// The Copilot configuration directory + "settings.json".
std::filesystem::path get_copilot_settings_path();

// The document of providers.json: {} for a missing file or blank text. AppError Io for a failed read;
// the localized "copilot.providers.invalid_json" (not UTF-8, not JSON) and "copilot.providers.invalid_shape"
// (root not an object, "providers" or "models" present and not an array).
json::object read_copilot_providers_file(const std::filesystem::path& path);

// A "models" element as a provider's settings carry it: none for a non-object; else a copy without
// "provider", and without "maxPromptTokens" when that equals the context window minus the output budget.
std::optional<json::value> copilot_provider_model_entry(const json::value& model);

// Provider name to {"provider": <the element without "name">, "models": [<its models>]}, in file order;
// elements that are not objects or have no string "name" are skipped, a repeated name replaces the
// earlier entry in place.
json::object copilot_provider_catalogue(const json::object& document);
json::object read_copilot_provider_catalogue();

std::set<std::string> copilot_provider_names(const json::object& document);
bool copilot_has_provider(std::string_view name);

// The trimmed "model" of settings.json; none when the file is missing or "model" is not a non-blank string.
// Throws the lenient reader's parse errors.
std::optional<std::string> copilot_default_model();
// The declared provider that "<name>/<model>" points to: a non-empty prefix before the first "/" that
// `copilot_provider_names` holds.
std::optional<std::string> copilot_default_provider_for(std::string_view default_model, const json::object& document);
std::optional<std::string> copilot_default_provider_name();

// Refuses to drop the default model from its provider (`settings` given: the provider's new settings) or to
// remove that provider (none), with the localized "copilot.provider.default_model_cannot_drop" /
// "copilot.provider.default_cannot_remove". Edits of other providers pass.
void copilot_validate_models(const std::optional<std::string>& default_model, const json::object& document,
                             std::string_view provider_name, const std::optional<json::value>& settings);

}  // namespace vellmar::tools
