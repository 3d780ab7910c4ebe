// Reading the DeepSeek Harness providers back from the profiles: each "llm-pi-ai" provider entry turned
// into the settings this program keeps for the provider (name, options with the resolved API key, models
// keyed by id).
#pragma once

#include <string_view>

#include "core/json.h"
#include "formats/yaml_doc.h"

namespace vellmar::tools {

// The settings of one provider entry (a JSON object): the entry's keys with "name" (its "displayName", else
// the id), "options" {"baseURL", "apiKey" (from the credentials document's "refs" under "apiKeyEnv", else
// that environment variable, else ""), "headers"} and "models" (the entry's list keyed by model id, with
// "limit", "reasoning"/"reasoningEfforts" and "modalities" derived) set.
json::value dsh_settings_from_entry(std::string_view provider_id, const json::object& entry,
                                    const formats::yaml::Value& credentials);

// Provider id to settings from every profile, the first profile holding an id winning. A profile that fails
// (read, parse, an entry that is not a plain mapping) fails the call when it is the primary one, and is
// skipped with a warning otherwise. AppError Config "Invalid DeepSeek Harness provider id", "Provider '<id>'
// contains dynamic YAML; edit it in DeepSeek Harness", "Invalid DeepSeek Harness provider '<id>'".
json::object read_dsh_providers();

}  // namespace vellmar::tools
