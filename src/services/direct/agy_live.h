// Making a provider live in Antigravity: its gateway, headers and model catalogue merged into
// config.json as one journaled live operation of the application "agy".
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

// Checks and projects `target` (its AppError is thrown before anything is locked or written) and writes
// config.json owner-only: the members `previous` (the provider the file holds now, when known and
// readable) projected are replaced by the target's, every other member stays. Labelled "switch" with
// `switch_id`, "apply" without. Answers the files replaced. Throws AppError.
std::vector<std::string> agy_apply_provider_live(const database::Database& db, const model::Provider* previous,
                                                 const model::Provider& target,
                                                 std::optional<std::string_view> switch_id);

}  // namespace vellmar::services::direct
