// One pass of daily housekeeping over the database and its backups: a periodic snapshot when the newest
// backup is older than the interval, removal of leftover temporary snapshot files, size pruning, the
// clean-up of old check and request logs, and an incremental vacuum.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vellmar::database {

class Database;

// The log clean-ups belong to the provider commands and the usage store; start-up passes them in.
// Empty members are skipped.
struct MaintenanceTasks {
  // Deletes stream-check log rows older than `days`.
  std::function<void(const Database&, int days)> cleanup_stream_check_logs;
  // Rolls request-log rows older than `days` up into daily totals and deletes them.
  std::function<void(const Database&, int days)> rollup_and_prune;
};

inline constexpr int STREAM_CHECK_LOG_RETAIN_DAYS = 7;
inline constexpr int REQUEST_LOG_RETAIN_DAYS = 30;
inline constexpr std::chrono::seconds ORPHAN_TEMP_FILE_AGE{86'400};

// Whether a backups-directory entry is a leftover of an interrupted snapshot.
bool is_snapshot_temp_leftover(std::string_view file_name);

// Throws the snapshot step's error (after the later steps ran), or the error of locking the connection
// for the vacuum. Settings come from current_backup_settings(db).
void run_periodic_maintenance(const Database& db, const MaintenanceTasks& tasks = {});

}  // namespace vellmar::database
