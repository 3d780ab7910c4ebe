// The journaled write that every direct back-end ends with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/live_file_edit.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::direct {

// Takes `app_id`'s live-operation lock, completes an unfinished earlier write of the application (and then
// refuses with "live.recovered_before_write"), and runs `edits` as one journaled operation labelled
// "switch" with `switch_id` (which becomes the current provider when the operation publishes) or "apply"
// without one. Answers the files replaced, in order. Throws AppError.
std::vector<std::string> run_direct_live_write(const database::Database& db, std::string_view app_id,
                                               const std::vector<live::LiveFileEdit>& edits,
                                               std::optional<std::string_view> switch_id);

}  // namespace vellmar::services::direct
