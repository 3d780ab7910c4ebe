#include "database/maintenance.h"

#include <optional>

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/text.h"
#include "database/backup.h"
#include "database/database.h"
#include "database/sqlite.h"

namespace vellmar::database {

namespace sfs = std::filesystem;

bool is_snapshot_temp_leftover(std::string_view name) {
  if (!text::starts_with(name, SNAPSHOT_TEMP_PREFIX)) return false;
  for (std::string_view end : {".tmp", ".tmp-journal", ".tmp-wal", ".tmp-shm"})
    if (text::ends_with(name, end)) return true;
  return false;
}

namespace {

// The periodic backup: a snapshot when the newest *.db file is older than the interval.
void backup_step(const Database& db, const BackupSettings& settings) {
  const std::uint32_t hours = backup_interval_hours(settings);
  if (hours == 0) return;
  auto ops = lock_backup_file_ops();
  const sfs::path dir = backups_dir_for(db.path());
  std::error_code ec;
  bool due = false;
  bool log_due = true;
  if (!sfs::exists(sfs::status(dir, ec))) {
    due = true;
    log_due = false;
  } else {
    sfs::directory_iterator it(dir, ec);
    if (ec) {
      due = true;
    } else {
      std::optional<sfs::file_time_type> latest;
      for (; it != sfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() != ".db") continue;
        std::error_code e;
        auto t = it->last_write_time(e);
        if (e) continue;
        if (!latest || t > *latest) latest = t;
      }
      if (!latest) {
        due = true;
      } else {
        auto now = sfs::file_time_type::clock::now();
        auto age = *latest > now ? sfs::file_time_type::duration::zero() : now - *latest;
        due = age > std::chrono::hours(hours);
      }
    }
  }
  if (!due) return;
  if (log_due) spdlog::info("Periodic backup: latest backup is older than {} hours, creating new backup", hours);
  create_db_snapshot(db);
}

void cleanup_step(const Database& db, const BackupSettings& settings) {
  auto ops = lock_backup_file_ops();
  const sfs::path dir = backups_dir_for(db.path());
  std::error_code ec;
  if (!sfs::exists(sfs::status(dir, ec))) return;
  sfs::directory_iterator it(dir, ec);
  if (!ec) {
    const auto now = sfs::file_time_type::clock::now();
    for (; it != sfs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const sfs::path path = it->path();
      if (!is_snapshot_temp_leftover(text::to_valid_utf8(path.filename().native()))) continue;
      std::error_code e;
      auto t = it->last_write_time(e);
      if (e || t > now) continue;
      if (std::chrono::duration_cast<std::chrono::seconds>(now - t) < ORPHAN_TEMP_FILE_AGE) continue;
      if (sfs::remove(path, e); e) spdlog::warn("删除遗留的备份临时文件失败 {}: {}", path_display(path), e.message());
      else spdlog::info("Removed orphaned backup temp file: {}", path_display(path));
    }
  }
  if (backup_max_total_bytes(settings).enabled) apply_backup_retention(dir, {}, settings);
}

}  // namespace

void run_periodic_maintenance(const Database& db, const MaintenanceTasks& tasks) {
  const BackupSettings settings = current_backup_settings(db);
  std::optional<AppError> backup_error;
  try {
    backup_step(db, settings);
  } catch (const AppError& e) {
    backup_error = e;
  }

  cleanup_step(db, settings);

  if (tasks.cleanup_stream_check_logs) {
    try {
      tasks.cleanup_stream_check_logs(db, STREAM_CHECK_LOG_RETAIN_DAYS);
    } catch (const AppError& e) {
      spdlog::warn("Periodic stream_check_logs cleanup failed: {}", e.display());
    }
  }
  if (tasks.rollup_and_prune) {
    try {
      tasks.rollup_and_prune(db, REQUEST_LOG_RETAIN_DAYS);
    } catch (const AppError& e) {
      spdlog::warn("Periodic rollup_and_prune failed: {}", e.display());
    }
  }

  {
    auto conn = db.lock_conn();
    try {
      with_prefix("执行 incremental_vacuum 失败: ", [&] {
        Statement st(conn, "PRAGMA incremental_vacuum;");
        while (st.step()) {
        }
      });
    } catch (const AppError& e) {
      spdlog::warn("Periodic incremental vacuum failed: {}", e.display());
    }
  }

  if (backup_error) throw *backup_error;
}

}  // namespace vellmar::database
