// The checks the provider service runs before it stores or writes a provider of an application whose tool
// keeps its own provider catalogue (DeepSeek Harness, MCode, CodeBuddy), and the existence tests that keep
// an add from taking over a key the tool already uses. Each check fails with AppError InvalidInput and one
// fixed English sentence, the first failing rule deciding; none of them writes anything.
#pragma once

#include <string_view>

#include "core/json.h"
#include "model/app_type.h"

namespace vellmar::services::provider {

// The id (lowercase hyphenated, not "deepseek-official"), "api", "/options/baseURL", an API key or an
// "apiKeyEnv", a non-empty "models" object, and per model its key, value and positive integer capacities.
void dsh_validate_provider(std::string_view id, const json::value& settings);
// The key (ASCII letters, digits, "-", "_"), "api" when present, "/options/baseURL", "/options/apiKey",
// a non-empty "models" object without blank keys.
void mcode_validate_provider(std::string_view key, const json::value& settings);
// The model id, an object, "url", then the string, positive integer and boolean members.
void codebuddy_validate_provider(std::string_view model_id, const json::value& settings);

// The check of `app` for the applications above; other applications pass.
void validate_native_catalogue_provider(model::AppType app, std::string_view id, const json::value& settings);

// Whether the tool's own files already hold the id (DeepSeek Harness profiles, MCode's custom_provider,
// CodeBuddy's models.json); false for the other applications. Throws the tools' read errors.
bool native_catalogue_has_provider(model::AppType app, std::string_view id);

// Takes a WorkBuddy card's entries out of models.json; an absent file is a success.
void workbuddy_remove_provider(std::string_view model_id);

}  // namespace vellmar::services::provider
