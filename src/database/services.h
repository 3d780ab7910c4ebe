// What the database reaches outside itself: the services of higher layers (snapshots taken with their file
// lock, the settings, the usage statistics, the proxy, the automatic sync) that its operations call.
// app/wiring fills one and hands it to `Database::init`; the handle keeps it, so every copy reaches it
// through `Database::services()`. Every member may be empty; each says what an empty one means.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "database/backup.h"
#include "database/dao/usage_rollup.h"
#include "database/request_logs.h"

namespace vellmar::database {

class Database;

struct DatabaseServices {
  // Writes a verified safety snapshot of the database (taking the file-operation lock itself); throws
  // AppError on failure. Empty: snapshots count as failed.
  std::function<void(const Database&)> safety_snapshot;
  // Applies the local model-pricing file; throws AppError on failure. Empty: nothing is applied.
  std::function<void(const Database&)> pricing_sync;
  // Told the name of every table a row was written to (the automatic-sync listeners). Runs on the
  // thread that holds the connection; must return at once and must not touch the database.
  std::function<void(std::string_view table)> table_changed;
  // The Codex configuration directory; empty: home + ".codex".
  std::function<std::filesystem::path()> codex_config_dir;
  // Resets the running proxy's in-memory circuit breakers of one application (nothing when it is not
  // running).
  std::function<void(std::string_view app)> reset_app_circuit_breakers;
  // The backup settings, read afresh by every snapshot and prune. Empty: all defaults.
  std::function<BackupSettings()> backup_settings;
  // The SQL pieces the request-log pages share with the usage statistics (request_logs.h).
  RequestLogSqlPieces request_log_sql;
  // What the roll-up's prune calls of the usage statistics (dao/usage_rollup.h).
  RollupServices rollup;
  // Makes the session-usage importer forget the Codex files it has seen, after the imported Codex usage
  // was removed (codex_usage_reset.h). Empty: nothing to reset.
  std::function<void()> reset_codex_import_state;
};

}  // namespace vellmar::database
