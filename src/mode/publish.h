// Publishing a live operation's target: what the program records once the tool's files are in place.
// Running it twice with the same target gives the same stored result, so a recovery may publish again a
// target whose first publication succeeded.
#pragma once

#include "mode/operation.h"
#include "mode/state.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vellmar::database {
class Database;
}

namespace vellmar::mode {

// 1. "pointer": the application's current provider in the settings (saved), then in the database.
// 2. "state", "written", "stack": stored in live-state.json in `dir` (`apply_pending_target`).
// 3. "state" of an application the proxy can take over: the `enabled` flag of its proxy_config row follows
//    whether the mode is proxy (changed only when it differs; automatic failover kept).
// Throws AppError (an unknown application id is the localized "unsupported_app").
void publish_live_target(const database::Database& db, const std::filesystem::path& dir, std::string_view app_id,
                         const PendingTarget& target);

// A publish step that calls `publish_live_target` for one application. The database handle is copied.
PublishStep publish_step(const database::Database& db, std::filesystem::path dir, std::string app_id);

}  // namespace vellmar::mode
