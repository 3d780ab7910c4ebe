// CodeBuddy's models.json: the models the user adds by hand. Each CodeBuddy provider of this program is
// one model entry whose "id" is the provider id and whose other members are the provider's settings. The
// writer adds, replaces or removes one entry and keeps the rest of the file, layout included; it works
// under one process-wide lock. The file must be strict JSON (leading byte-order marks allowed).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "formats/jsonc_document.h"

namespace vellmar::tools {

// CodeBuddy directory + "models.json" / + "settings.json".
std::filesystem::path get_codebuddy_models_path();
std::filesystem::path get_codebuddy_settings_path();

// The layout-keeping document of models.json. Missing or blank file: the document of "{}". AppError Io
// for a read failure; AppError Config "CodeBuddy models.json is not valid JSON (comments and trailing
// commas are not supported)" for text that is not strict JSON; "Invalid CodeBuddy models.json" when the
// root is not an object.
formats::JsoncDocument codebuddy_read_models_document(const std::filesystem::path& path);

// The "models" entries: none when absent or null; AppError Config `CodeBuddy models.json "models" must be
// an array` for another kind.
std::vector<json::value> codebuddy_models_array(const json::value& root);

// A model's checks, each AppError InvalidInput: the id (not blank, no surrounding white space, no control
// characters), an object, an http(s) "url" (or one holding "${"), string "name", "vendor", "apiKey" and
// "api", positive integer "maxInputTokens" and "maxOutputTokens", boolean "supportsToolCall",
// "supportsImages" and "supportsReasoning".
void codebuddy_validate_model(std::string_view model_id, const json::value& settings);

// With a model: replaces the entry with that id in place or appends it (an addition also appends the id to
// a non-empty "availableModels" lacking it); `create_only` refuses an existing id with AppError
// InvalidInput "CodeBuddy model '{}' already exists". Without one: removes the entry, refusing the model
// that settings.json selects ("model", with or without "custom-local:") with AppError InvalidInput "Select
// another default model in CodeBuddy before removing this model"; an absent entry is no write. A document
// that did not change is not rewritten. After an unexpected fault inside the lock every later call fails
// with AppError Message "CodeBuddy models.json lock poisoned".
void codebuddy_write_models(const std::filesystem::path& models_path, const std::filesystem::path& settings_path,
                            std::string_view model_id, const std::optional<json::value>& model, bool create_only);

// Validates, then writes the provider into CodeBuddy's models.json (not create-only).
void codebuddy_sync_live(std::string_view provider_id, const json::value& settings);

// Removes the provider's model. Succeeds at once when models.json is absent; any other failure to look at
// the file is AppError Io, not a success.
void codebuddy_remove_live(std::string_view provider_id);

// Model id to a copy of its entry, in file order; the first entry of an id wins, entries without an id are
// left out.
json::object codebuddy_read_live_models();

// Whether CodeBuddy's models.json holds a model with the id. Throws the read errors.
bool codebuddy_has_provider(std::string_view model_id);
// Validates, then adds the model to CodeBuddy's models.json, refusing an id that already exists.
void codebuddy_add_provider(std::string_view model_id, const json::value& settings);

}  // namespace vellmar::tools
