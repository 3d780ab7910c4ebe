// Database snapshots and backup files: verified SQLite copies of the live database in the `backups`
// directory beside it, their names, retention by count and total size, delete, rename and restore.
//
// A snapshot is written under a temporary name, checked with "PRAGMA quick_check" and only then moved to
// its final name without replacing anything, so a file named like a snapshot is always complete.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vellmar::database {

class Database;

// The backup settings of AppSettings that this module reads. The settings record lives elsewhere: the
// database's services read it (DatabaseServices::backup_settings), afresh for every snapshot and prune.
struct BackupSettings {
  std::optional<std::uint32_t> retain_count;    // backupRetainCount: unset 10, 0 counts as 1
  std::optional<std::uint32_t> max_total_mb;    // backupMaxTotalMb: unset or 0 means no size limit
  std::optional<std::uint32_t> interval_hours;  // backupIntervalHours: unset 24, 0 switches periodic backups off
};
// The answer of `db`'s services; all defaults when they read none.
BackupSettings current_backup_settings(const Database& db);

std::uint32_t effective_backup_retain_count(const BackupSettings& s);
struct SizeLimit {
  bool enabled = false;
  std::uint64_t bytes = 0;
};
SizeLimit backup_max_total_bytes(const BackupSettings& s);
std::uint32_t backup_interval_hours(const BackupSettings& s);

// The process-wide file-operation lock serialises all work on the backups directory. The live-configuration
// engine (a lower layer) is to own it; until it does, a lock of this module stands in. The returned handle
// holds the lock until it is dropped.
std::shared_ptr<void> lock_backup_file_ops();

// "<database directory>/backups".
std::filesystem::path backups_dir_for(const std::filesystem::path& db_file);

// Name pieces of snapshot files and of their temporary files.
inline constexpr std::string_view SNAPSHOT_PREFIX = "db_backup_";
inline constexpr std::string_view SNAPSHOT_TEMP_PREFIX = ".zq-varnel-backup-";

// A plain file name ending in ".db" with at least one character before it; no "..", "/", "\", ":" or NUL.
// Fails with AppError::InvalidInput "Invalid backup filename".
void validate_backup_filename(std::string_view name);

// The file name without its last extension; nothing without a path or file name.
std::optional<std::string> backup_id_from_path(const std::optional<std::filesystem::path>& path);

// "<dir>/<base>.db" or "<dir>/<base>_<n>.db", the first free name; `counter` is read and advanced.
std::filesystem::path unique_backup_path(const std::filesystem::path& dir, std::string_view base, std::uint32_t& counter);

// One step of an online backup that copies every page. `dest` is the destination connection (its error
// texts are reported). Throws AppError::Database "{label}失败: {}" or "{label} 未完成: SQLite Backup 返回 {}".
void run_sqlite_backup(sqlite3_backup* backup, sqlite3* dest, std::string_view label);

// "PRAGMA quick_check" must answer exactly one row "ok"; otherwise the localized error
// "backup.db.integrity_failed" with all rows joined by "; ".
void check_database_integrity(sqlite3* db);

// Removes the file, then its -journal, -wal and -shm side files. Answers the error of the main removal.
std::optional<std::error_code> remove_backup_with_side_files(const std::filesystem::path& path);

// Prunes the *.db files of `dir`, oldest first, while there are more than the retain count or (with a
// size limit) more bytes than the limit; the newest file and the protected paths are never removed.
void apply_backup_retention(const std::filesystem::path& dir, std::span<const std::filesystem::path> protect,
                            const BackupSettings& settings);

// Writes a verified snapshot of the live database (`live`, whose lock the caller holds; its file is
// `db_file`) into the backups directory and prunes it. Nothing when the database file does not exist.
std::optional<std::filesystem::path> write_db_snapshot(sqlite3* live, const std::filesystem::path& db_file,
                                                       std::span<const std::filesystem::path> protect,
                                                       const BackupSettings& settings);
// Under the connection lock, with the current settings.
std::optional<std::filesystem::path> create_db_snapshot(const Database& db);
// The file-operation lock first, then as create_db_snapshot.
std::optional<std::filesystem::path> create_db_snapshot_guarded(const Database& db);

// One backup file as listed to the user.
struct DbBackupEntry {
  std::string filename;
  std::uint64_t size_bytes = 0;
  std::string created_at;  // RFC 3339, UTC, "+00:00"
};
std::string to_json(const DbBackupEntry& e);
std::string to_json(const std::vector<DbBackupEntry>& entries);
// The *.db files of the backups directory, newest first. Empty when the directory does not exist.
std::vector<DbBackupEntry> list_backup_files(const std::filesystem::path& db_file);

// UTC RFC 3339 with "+00:00"; the fraction of the second left out when zero, else 3, 6 or 9 digits.
std::string format_file_time_rfc3339(std::filesystem::file_time_type t);

// Backup-file operations of the user interface. `db_file` is the live database file.
void delete_backup_file(const std::filesystem::path& db_file, std::string_view filename);
std::string rename_backup_file(const std::filesystem::path& db_file, std::string_view old_filename,
                               std::string_view new_name);
// Replaces the live database with the named backup after checking and migrating a private copy of it
// and taking a safety snapshot. Answers the safety snapshot's id, or "" when there was no live file.
std::string restore_from_backup(const Database& db, std::string_view filename);

namespace detail {
// Strips characters with the Unicode White_Space property from the chosen ends.
std::string_view trim_unicode_space(std::string_view s, bool leading = true, bool trailing = true);
}  // namespace detail

}  // namespace vellmar::database
