// WorkBuddy's models.json: the custom models the user may pick, one file for every provider of WorkBuddy
// next to models added by hand. A provider is a card of one or more models; each entry written for it
// carries the card's id in "zqVarnelProviderId" (its owner), and a write replaces exactly the entries of
// that owner, moving them to the end of "models". Entries of other cards and hand-made entries stay.
//
// Reading the file: a leading byte-order mark is ignored, blank text and null are an empty object, a bare
// array is read as {"models": array}. The writer keeps no state and takes no lock of its own; every
// failure comes before the one atomic write.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vellmar::tools {

inline constexpr std::string_view workbuddy_owner_key = "zqVarnelProviderId";

// WORKBUDDY_CONFIG_DIR (when set and not blank), else home + ".workbuddy", + "models.json".
std::filesystem::path get_workbuddy_models_path();

// The document of models.json. Missing file: {}. AppError Io with the path for another read failure,
// AppError Json with the path for text that is not strict JSON, AppError Config "WorkBuddy models.json
// must be a JSON object" for a boolean, number or string root.
json::object workbuddy_read_models_document(const std::filesystem::path& path);

// The "models" entries: none when absent; AppError Config `WorkBuddy models.json "models" must be an
// array` for another kind.
std::vector<json::value> workbuddy_models_array(const json::object& document);

// A card's checks, in order, each AppError InvalidInput: "Add at least one WorkBuddy model" (not an object,
// no or empty "models"); per model "Every WorkBuddy model needs a model ID", "Duplicate WorkBuddy model ID
// '{id}'" (trimmed ids), "Enter a valid WorkBuddy endpoint URL" (the model's "url", else the card's; an
// endpoint holding "${" passes unchecked).
void workbuddy_validate_settings(const json::value& settings);

// Writes the card's entries (settings given) or removes them (none). Conflicts with an entry of another
// owner or without one that has the same id: AppError Localized "workbuddy.model.duplicate", nothing
// written. Removing a card that owns nothing leaves the file untouched. A non-empty "availableModels"
// loses the card's old ids and gains its new ones. The text is the document indented by two spaces and
// one final newline.
void workbuddy_write_models(const std::filesystem::path& path, std::string_view provider_id,
                            const std::optional<json::value>& settings);

// Validates the card, then writes it into WorkBuddy's models.json.
void workbuddy_sync_live(std::string_view provider_id, const json::value& settings);

// The object entries of WorkBuddy's models.json that have an owner, grouped by owner (owners in ascending
// order, each owner's entries in file order).
std::map<std::string, std::vector<json::value>> workbuddy_read_live_models();

// Removes the card's entries from WorkBuddy's models.json. Succeeds at once when the file is absent; any
// other failure to look at the file is AppError Io, not a success.
void workbuddy_remove_live(std::string_view provider_id);

// Who owns each model, in file order: every entry that has an id (a non-blank string, trimmed), with its
// "zqVarnelProviderId" when that is a string.
struct WorkBuddyModelOwner {
  std::string id;
  std::optional<std::string> owner;
  json::value to_json() const;  // {"id": ..., "owner": ... or null}
};
std::vector<WorkBuddyModelOwner> workbuddy_list_model_owners();

}  // namespace vellmar::tools
