// Publishing a live operation's target: what the program records once the tool's files are in place.
// Running it twice with the same target gives the same stored result, so a recovery may publish again a
// target whose first publication succeeded.
#pragma once

#include "mode/operation.h"
#include "mode/state.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::database {
class Database;
}

namespace vellmar::mode {

// 1. "pointer": the application's current provider in the settings (saved), then in the database.
// 2. "state", "written", "stack": stored in live-state.json in `dir` (`apply_pending_target`); when that
//    changed the route or the attachment, the application's revision counter (mode/revisions.h) goes up.
// 3. "state" of an application the proxy can take over: the `enabled` flag of its proxy_config row follows
//    whether the mode is proxy (changed only when it differs; automatic failover kept).
// Throws AppError (an unknown application id is the localized "unsupported_app").
void publish_live_target(const database::Database& db, const std::filesystem::path& dir, std::string_view app_id,
                         const PendingTarget& target);

// Makes the `enabled` flag of the application's proxy_config row `wanted`, keeping its automatic-failover
// flag; only for an application the proxy can take over (an unknown id or any other application: nothing
// done), and only when the flag differs. Throws the database's AppError.
void sync_takeover_flag(const database::Database& db, std::string_view app_id, bool wanted);

// A publish step that calls `publish_live_target` for one application. The database handle is copied.
PublishStep publish_step(const database::Database& db, std::filesystem::path dir, std::string app_id);

// One direct write of an application's live files, held from `load_app_live_state` until it is dropped:
// the live-state directory, the application's operation lock and the commit step that publishes what the
// operation's target (its `PendingTarget`, the commit record) names.
struct AppLiveContext {
  std::filesystem::path live_dir_;
  AppOperationGuard lock_;
  PublishStep commit_;

  // Runs one journaled operation of the application with the held lock; answers the files written.
  std::vector<std::string> execute(std::string_view op, const std::vector<LiveFileEdit>& edits,
                                   const PendingTarget& commit) const;
};

// Takes the application's operation lock (waiting for another write of the same application) and settles
// an unfinished earlier write: when that rolled something forward it logs the outcome, releases the lock
// and fails with "live.recovered_before_write". Throws AppError.
AppLiveContext load_app_live_state(const database::Database& db, std::string_view app_id);

}  // namespace vellmar::mode
