// Making a provider live in Gemini CLI: its owned `.env` keys and the auth type and model of settings.json,
// written as one journaled live operation of the application "gemini".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct Provider;
}

namespace vellmar::services::direct {

// Computes and checks the provider's Gemini target first (its AppError is thrown before anything is
// locked or written), then writes `.env` (owner-only) and settings.json, keeping every line, key and
// comment the program does not own. Labelled "switch" with `switch_id`, "apply" without. Answers the files
// replaced. Throws AppError.
std::vector<std::string> gemini_apply_provider_live(const database::Database& db, const model::Provider& target,
                                                    std::optional<std::string_view> switch_id);

}  // namespace vellmar::services::direct
