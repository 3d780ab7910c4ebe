// The settings file and the process-wide settings store.
//
// settings.json lives in home/.vellmar (it never follows the data-directory override). Loading is
// tolerant: a damaged file keeps the members that decode, is copied aside once as
// "settings.json.broken-%Y%m%d-%H%M%S.bak", and is not rewritten until a save succeeds; a missing file
// gives the defaults and writes nothing. Saving normalises a copy, moves the sync secrets (the WebDAV
// password, the S3 secret access key and both encryption keys) into the credential store and writes the
// rest atomically, owner-only. The file holds "" for the secrets; a value found in an older file is
// still read and moves to the credential store at the next save.
//
// The store is filled on first use and guarded by one readers-writer lock. Every change follows one
// order under the write lock: copy, change, normalise, save, and swap in only when the save succeeded,
// so the file and the store never disagree after an operation. A holder of the write guard that leaves
// by an exception marks the lock; the next taker logs "设置锁已毒化，使用恢复值" and goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "settings/settings_access.h"

namespace vellmar::settings {

inline constexpr std::string_view settings_file_name = "settings.json";

// home/.vellmar/settings.json
std::filesystem::path settings_file_path();

// Reads settings.json and never fails: missing file -> defaults silently; unreadable file -> up to five
// attempts 200 ms apart, then defaults; invalid UTF-8, a text that is not an object or members that do
// not decode -> the members that decode, and a backup copy of the file. Secrets the file holds as ""
// are filled from the credential store. The result is normalised and gets the one-time switch-on of the
// Codex quota protection. Never writes settings.json.
AppSettings load_settings_file();

// Copies the settings file to "{name}.broken-{local %Y%m%d-%H%M%S}.bak" beside it (0600, overwriting a
// backup of that name) and answers the backup's path. Throws AppError::Io with the OS error.
std::filesystem::path backup_settings_file(const std::filesystem::path& path);

// True while a damaged settings file could not be backed up; saves then back it up first and refuse to
// overwrite it when that fails again.
bool settings_backup_pending();

// Writes the record to settings.json (normalised copy, secrets moved to the credential store, pretty
// form, 0600). The caller's value is unchanged. Throws AppError: Config when a pending backup of a
// damaged file fails or the credential store cannot be written (settings.json is left as it was then),
// the atomic write's error otherwise.
void save_settings_file(const AppSettings& settings);

// ---- the store ----

class SettingsReadGuard {
 public:
  const AppSettings& operator*() const { return *value_; }
  const AppSettings* operator->() const { return value_; }

 private:
  friend SettingsReadGuard settings_store_read();
  SettingsReadGuard(std::shared_lock<std::shared_mutex> lock, const AppSettings* value)
      : lock_(std::move(lock)), value_(value) {}
  std::shared_lock<std::shared_mutex> lock_;
  const AppSettings* value_;
};

class SettingsWriteGuard {
 public:
  SettingsWriteGuard(SettingsWriteGuard&& other) noexcept;
  SettingsWriteGuard& operator=(SettingsWriteGuard&&) = delete;
  ~SettingsWriteGuard();
  AppSettings& operator*() const { return *value_; }
  AppSettings* operator->() const { return value_; }
  // Releases the lock early without marking it: for a holder that leaves by an ordinary AppError (a
  // refused save) after leaving the stored record as it was.
  void unlock() { lock_.unlock(); }

 private:
  friend SettingsWriteGuard settings_store_write();
  SettingsWriteGuard(std::unique_lock<std::shared_mutex> lock, AppSettings* value);
  std::unique_lock<std::shared_mutex> lock_;
  AppSettings* value_;
  int exceptions_at_start_;
};

// Shared / exclusive access to the stored record; the first call fills the store.
SettingsReadGuard settings_store_read();
SettingsWriteGuard settings_store_write();

// A full copy of the stored record.
AppSettings current_settings();

// Validates the Codex quota protection (AppError::Config, nothing saved), normalises, saves and swaps the
// record in. A failed save is thrown and the stored record stays.
void update_settings(AppSettings settings);

// The setter order for one change: under the write lock, copy, change, normalise, save, swap. Throws the
// save's AppError (the store stays as it was).
void modify_settings(const std::function<void(AppSettings&)>& change);

// Loads settings.json again under the write lock and replaces the stored record.
void reload_settings();

// The store above as the object app/wiring hands to the modules that read or change the settings.
class StoredSettings final : public SettingsAccess {
 public:
  AppSettings current() const override { return current_settings(); }
  void modify(const std::function<void(AppSettings&)>& change) override { modify_settings(change); }
};

// ---- the web UI's copy ----

// The stored record with the WebDAV password, the S3 secret access key and both encryption keys emptied
// and without "webdavBackup".
AppSettings settings_for_ui();

// Completes a record that came back from the web UI with what it never saw or may not change: a sync
// record it left out, every sync secret it sent as "", "webdavBackup", "localMigrations",
// "proxyClientHost" and "lightweightMode" come from `stored`.
void merge_ui_settings(AppSettings& incoming, const AppSettings& stored);

// The save of a record from the web UI: validates, then under the write lock merges it with the stored
// record (merge_ui_settings), normalises, saves and swaps. Answers the previous record, for the caller's
// reactions to changed switches. Throws AppError.
AppSettings apply_ui_settings(AppSettings incoming);

// ---- accessors ----

// "backupIntervalHours", 24 when unset (0 switches the periodic backup off).
std::uint32_t backup_interval_hours();
// "backupRetainCount": 10 when unset, 1 for 0.
std::uint32_t backup_retain_count();
struct BackupSizeLimit {
  bool enabled = false;     // "backupMaxTotalMb" set and not 0
  std::uint64_t bytes = 0;  // the value times 1,048,576
};
BackupSizeLimit backup_max_total_bytes();

// "proxyClientHost" trimmed; none when unset or blank.
std::optional<std::string> settings_proxy_client_host();

// The raw configuration-directory override of an application (none for the seven without one).
std::optional<std::string> config_dir_override(model::AppType app);

// ---- current providers ----

// The application's current-provider id as stored (not trimmed, not checked); none for the seven
// applications without such a field.
std::optional<std::string> get_current_provider_setting(model::AppType app);
// Sets (or with none clears) the field and saves; an application without a field still saves the
// settings unchanged. Throws the save's AppError.
void set_current_provider_setting(model::AppType app, std::optional<std::string> id);
// Clears the field only while it still holds `stale_id`, under the write lock, so that an id set by a
// concurrent switch survives. Answers whether it cleared; throws the save's AppError.
bool clear_current_provider_if(model::AppType app, std::string_view stale_id);

// The same two by application id text ("claude", "claude-desktop", ...), as the database's effective
// current provider asks for them; an unknown id has no field.
std::optional<std::string> get_current_provider_setting(std::string_view app_id);
bool clear_current_provider_if(std::string_view app_id, std::string_view stale_id);

// Stores the completed history-unify migration as "codexOfficialHistoryUnifyV1" when
// "unifyCodexSessionHistory" is on and "unifyCodexMigrateExisting" is true; saves either way. Answers
// whether it was stored; throws the save's AppError.
bool record_codex_history_unify_marker(CodexOfficialHistoryUnifyMigration marker);

// ---- tests ----

// Empties the store (the next access loads the file again) and forgets every process-wide mark.
void reset_settings_store_for_tests();

}  // namespace vellmar::settings
