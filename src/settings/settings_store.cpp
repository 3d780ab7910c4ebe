#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/credentials.h"

namespace vellmar::settings {

namespace sfs = std::filesystem;

namespace {

constexpr mode_t settings_mode = 0600;
constexpr int read_attempts = 5;
constexpr auto read_retry_wait = std::chrono::milliseconds(200);

std::atomic<bool> backup_pending{false};

// ---- reading the file ----

// The whole file, or the OS error of the open or read.
std::error_code read_all(const sfs::path& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    std::error_code ec(errno, std::generic_category());
    ::close(fd);
    return ec;
  }
  ::close(fd);
  return {};
}

std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// ["a", "b"]
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += json::quote(names[i]);
  }
  return out + "]";
}

// ---- secrets in the credential store ----

// The four secret members of the sync records, each with its credential-store entry.
struct SecretSlot {
  std::string_view target;
  std::string* (*member)(AppSettings&);  // nullptr when its record is absent
};

constexpr std::string_view credential_user = "vellmar";

const SecretSlot secret_slots[] = {
    {"vellmar/settings/webdavSync/password",
     [](AppSettings& s) -> std::string* { return s.webdav_sync_ ? &s.webdav_sync_->password_ : nullptr; }},
    {"vellmar/settings/webdavSync/encryptionKey",
     [](AppSettings& s) -> std::string* { return s.webdav_sync_ ? &s.webdav_sync_->encryption_key_ : nullptr; }},
    {"vellmar/settings/s3Sync/secretAccessKey",
     [](AppSettings& s) -> std::string* { return s.s3_sync_ ? &s.s3_sync_->secret_access_key_ : nullptr; }},
    {"vellmar/settings/s3Sync/encryptionKey",
     [](AppSettings& s) -> std::string* { return s.s3_sync_ ? &s.s3_sync_->encryption_key_ : nullptr; }},
};

// What each entry is known to hold ("" for no entry), from the last read or write of this process; an
// entry that is known to hold the wanted value is not written again. Entries that the last load could
// not read are never removed on the strength of an empty member: the member is empty only because the
// read failed, and removing the entry would lose the secret.
std::mutex known_mutex;
std::map<std::string, std::string, std::less<>> known_secrets;
std::set<std::string, std::less<>> unread_secrets;

void forget_known_secrets() {
  std::lock_guard lock(known_mutex);
  known_secrets.clear();
  unread_secrets.clear();
}

// Fills the secrets that the file holds as "" from the credential store. A failed read is logged (the
// entry's name and the store's error, never a value) and leaves the member empty.
void fill_secrets(AppSettings& s) {
  for (const SecretSlot& slot : secret_slots) {
    std::string* member = slot.member(s);
    if (!member || !member->empty()) continue;
    try {
      std::optional<std::string> stored = platform::read_secure_credential(slot.target);
      if (stored) *member = *stored;
      std::lock_guard lock(known_mutex);
      known_secrets[std::string(slot.target)] = stored.value_or("");
    } catch (const std::exception& e) {
      spdlog::warn("[Settings] 读取凭据存储中的同步密钥失败 {}: {}", slot.target, e.what());
      std::lock_guard lock(known_mutex);
      unread_secrets.emplace(slot.target);
    }
  }
}

// Puts the secrets of `s` into the credential store (an empty or absent one removes its entry) and
// empties them in `s`. Throws AppError::Config when the store cannot be written.
void store_secrets(AppSettings& s) {
  for (const SecretSlot& slot : secret_slots) {
    std::string* member = slot.member(s);
    std::string wanted = member ? *member : std::string();
    {
      std::lock_guard lock(known_mutex);
      auto it = known_secrets.find(slot.target);
      bool unchanged = it != known_secrets.end() && it->second == wanted;
      bool keep_unread = wanted.empty() && unread_secrets.contains(slot.target);
      if (unchanged || keep_unread) {
        if (member) member->clear();
        continue;
      }
    }
    try {
      if (wanted.empty()) platform::delete_secure_credential(slot.target);
      else platform::write_secure_credential(slot.target, credential_user, wanted);
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(known_mutex);
        known_secrets.erase(std::string(slot.target));
      }
      throw AppError::config(
          std::string("同步密钥无法写入凭据存储，已取消保存设置 (The sync secrets could not be written to the "
                      "credential store; the settings were not saved): ") +
          e.what());
    }
    {
      std::lock_guard lock(known_mutex);
      known_secrets[std::string(slot.target)] = wanted;
      unread_secrets.erase(std::string(slot.target));
    }
    if (member) member->clear();
  }
}

// ---- load steps ----

// Decodes the text; on failure salvages the members that decode alone. `fully_read` is cleared when the
// text did not decode as a whole.
AppSettings decode_tolerant(const std::string& text, bool& fully_read) {
  std::string error;
  std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first != std::string::npos && text[first] == '[') {
    // The record reader would take an array field by field in declaration order (and "[]" as all
    // defaults); a settings file is only ever written as an object, so an array is a damaged file.
    error = "invalid type: sequence, expected struct AppSettings";
  } else {
    try {
      return settings_from_text(text);
    } catch (const model::DecodeError& e) {
      error = redact_decode_message(e.display());
    }
  }
  fully_read = false;
  std::optional<json::value> doc = json::try_parse(text);
  if (!doc || !doc->is_object()) {
    spdlog::warn("设置文件不是合法的 JSON 对象，本次使用默认设置: {}", error);
    return AppSettings{};
  }
  json::object kept;
  std::vector<std::string> dropped;
  for (const auto& member : doc->get_object()) {
    json::object alone;
    alone.emplace(member.key(), member.value());
    try {
      (void)settings_from_value(json::value(std::move(alone)));
      kept.emplace(member.key(), member.value());
    } catch (const model::DecodeError&) {
      dropped.emplace_back(member.key());
    }
  }
  spdlog::warn("设置文件有无效字段，已丢弃 {}，其余设置照常读取: {}", quoted_list(dropped), error);
  try {
    return settings_from_value(json::value(std::move(kept)));
  } catch (const model::DecodeError&) {
    return AppSettings{};
  }
}

// The one-time switch-on of the Codex quota protection, recorded in the local migrations.
void apply_quota_protection_default(AppSettings& s) {
  if (!s.local_migrations_) s.local_migrations_.emplace();
  auto& marker = s.local_migrations_->codex_quota_protection_default_on_v1_;
  if (marker) return;
  marker = true;
  s.codex_quota_protection_.enabled_ = true;
}

// ---- the store ----

struct Store {
  std::shared_mutex mutex;
  AppSettings value;
  std::atomic<bool> filled{false};
  std::atomic<bool> poisoned{false};
};

Store& store() {
  static Store s;
  return s;
}

void take_over_poison() {
  if (store().poisoned.exchange(false)) spdlog::warn("设置锁已毒化，使用恢复值");
}

void ensure_filled() {
  Store& st = store();
  if (st.filled.load(std::memory_order_acquire)) return;
  std::unique_lock lock(st.mutex);
  if (st.filled.load(std::memory_order_relaxed)) return;
  st.value = load_settings_file();
  st.filled.store(true, std::memory_order_release);
}

// Saves `next` and swaps it into the store; the caller holds the write guard. A refused save is an
// ordinary failure, not a broken holder: the lock is released unmarked and the error goes on.
void save_and_swap(SettingsWriteGuard& guard, AppSettings next) {
  try {
    save_settings_file(next);
  } catch (const AppError&) {
    guard.unlock();
    throw;
  }
  *guard = std::move(next);
}

}  // namespace

// ---- file ----

sfs::path settings_file_path() { return paths::app_data_dir() / settings_file_name; }

bool settings_backup_pending() { return backup_pending.load(); }

sfs::path backup_settings_file(const sfs::path& path) {
  std::string bytes;
  if (std::error_code ec = read_all(path, bytes)) throw AppError::io(path, ec);
  sfs::path backup = path;
  backup += ".broken-" + local_stamp() + ".bak";
  fs::atomic_write(backup, bytes, settings_mode);
  std::error_code ec;
  sfs::permissions(backup, sfs::perms::owner_read | sfs::perms::owner_write, ec);
  return backup;
}

AppSettings load_settings_file() {
  const sfs::path path = settings_file_path();
  forget_known_secrets();
  bool fully_read = true;
  bool have_bytes = false;
  AppSettings result;
  std::string bytes;
  for (int attempt = 1; attempt <= read_attempts; ++attempt) {
    std::error_code ec = read_all(path, bytes);
    if (!ec) {
      have_bytes = true;
      break;
    }
    if (ec == std::errc::no_such_file_or_directory) break;  // defaults, silently
    if (attempt < read_attempts) {
      spdlog::warn("读取设置文件失败（第 {} 次），稍后重试: {}: {}", attempt, path_display(path), ec.message());
      std::this_thread::sleep_for(read_retry_wait);
      continue;
    }
    spdlog::error("读取设置文件失败，本次使用默认设置。路径: {}, 错误: {}", path_display(path), ec.message());
    fully_read = false;
  }
  if (have_bytes) {
    std::string text;
    if (text::is_valid_utf8(bytes)) {
      text = std::move(bytes);
    } else {
      text = text::to_valid_utf8(bytes);
      fully_read = false;
    }
    std::string_view body = text;
    if (text::starts_with(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
    try {
      result = decode_tolerant(std::string(body), fully_read);
    } catch (const std::exception& e) {
      // not expected: the decoders fail only with DecodeError
      spdlog::error("[Settings] 解析设置文件时出现意外错误: {}", e.what());
      result = AppSettings{};
      fully_read = false;
    }
  }
  if (!fully_read) {
    try {
      sfs::path backup = backup_settings_file(path);
      spdlog::warn("设置文件未能完整读取，原文件已备份到 {}", path_display(backup));
    } catch (const std::exception& e) {
      spdlog::error("设置文件未能完整读取，备份原文件也失败，保存前会再试: {}: {}", path_display(path), e.what());
      backup_pending.store(true);
    }
  }
  fill_secrets(result);
  result.normalize();
  apply_quota_protection_default(result);
  return result;
}

void save_settings_file(const AppSettings& settings) {
  const sfs::path path = settings_file_path();
  if (backup_pending.load()) {
    try {
      sfs::path backup = backup_settings_file(path);
      spdlog::warn("保存设置前已备份未能读取的原文件到 {}", path_display(backup));
      backup_pending.store(false);
    } catch (const AppError& e) {
      if (e.os_error() == std::errc::no_such_file_or_directory) {
        backup_pending.store(false);
      } else {
        throw AppError::config(
            "设置文件之前没能读取，备份原文件也失败，为免覆盖已取消保存 (The settings file could not be read "
            "earlier and backing it up failed; saving was cancelled to avoid overwriting it): " +
            path_display(path) + ": " + e.display());
      }
    }
  }
  AppSettings copy = settings;
  copy.normalize();
  store_secrets(copy);
  std::string text = settings_to_pretty_text(copy);
  fs::atomic_write(path, text, settings_mode);
  // A file made by an older version may be wider than owner-only: narrow it (the rewrite kept its mode).
  std::error_code ec;
  sfs::file_status st = sfs::status(path, ec);
  if (!ec && (st.permissions() & (sfs::perms::group_all | sfs::perms::others_all)) != sfs::perms::none) {
    sfs::permissions(path, sfs::perms::owner_read | sfs::perms::owner_write, ec);
    if (ec) spdlog::warn("[Settings] 无法把设置文件权限收紧为仅本人可读写: {}: {}", path_display(path), ec.message());
  }
}

// ---- guards ----

SettingsWriteGuard::SettingsWriteGuard(std::unique_lock<std::shared_mutex> lock, AppSettings* value)
    : lock_(std::move(lock)), value_(value), exceptions_at_start_(std::uncaught_exceptions()) {}

SettingsWriteGuard::SettingsWriteGuard(SettingsWriteGuard&& other) noexcept
    : lock_(std::move(other.lock_)), value_(other.value_), exceptions_at_start_(other.exceptions_at_start_) {}

SettingsWriteGuard::~SettingsWriteGuard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) store().poisoned.store(true);
}

SettingsReadGuard settings_store_read() {
  ensure_filled();
  std::shared_lock lock(store().mutex);
  take_over_poison();
  return SettingsReadGuard(std::move(lock), &store().value);
}

SettingsWriteGuard settings_store_write() {
  ensure_filled();
  std::unique_lock lock(store().mutex);
  take_over_poison();
  return SettingsWriteGuard(std::move(lock), &store().value);
}

AppSettings current_settings() {
  auto guard = settings_store_read();
  return *guard;
}

void update_settings(AppSettings settings) {
  validate_codex_quota_protection(settings.codex_quota_protection_);
  settings.normalize();
  auto guard = settings_store_write();
  save_and_swap(guard, std::move(settings));
}

void modify_settings(const std::function<void(AppSettings&)>& change) {
  auto guard = settings_store_write();
  AppSettings next = *guard;
  change(next);
  next.normalize();
  save_and_swap(guard, std::move(next));
}

void reload_settings() {
  std::unique_lock lock(store().mutex);
  take_over_poison();
  store().value = load_settings_file();
  store().filled.store(true, std::memory_order_release);
}

// ---- the web UI's copy ----

AppSettings settings_for_ui() {
  AppSettings s = current_settings();
  if (s.webdav_sync_) {
    s.webdav_sync_->password_.clear();
    s.webdav_sync_->encryption_key_.clear();
  }
  if (s.s3_sync_) {
    s.s3_sync_->secret_access_key_.clear();
    s.s3_sync_->encryption_key_.clear();
  }
  s.webdav_backup_.reset();
  return s;
}

void merge_ui_settings(AppSettings& incoming, const AppSettings& stored) {
  auto keep_secret = [](std::string& in, const std::string& old) {
    if (in.empty() && !old.empty()) in = old;
  };
  if (!incoming.webdav_sync_) {
    incoming.webdav_sync_ = stored.webdav_sync_;
  } else if (stored.webdav_sync_) {
    keep_secret(incoming.webdav_sync_->password_, stored.webdav_sync_->password_);
    keep_secret(incoming.webdav_sync_->encryption_key_, stored.webdav_sync_->encryption_key_);
  }
  if (!incoming.s3_sync_) {
    incoming.s3_sync_ = stored.s3_sync_;
  } else if (stored.s3_sync_) {
    keep_secret(incoming.s3_sync_->secret_access_key_, stored.s3_sync_->secret_access_key_);
    keep_secret(incoming.s3_sync_->encryption_key_, stored.s3_sync_->encryption_key_);
  }
  // The UI never receives "webdavBackup", so what it sends back cannot replace the stored value.
  incoming.webdav_backup_ = stored.webdav_backup_;
  incoming.local_migrations_ = stored.local_migrations_;
  incoming.proxy_client_host_ = stored.proxy_client_host_;
  incoming.lightweight_mode_ = stored.lightweight_mode_;
}

AppSettings apply_ui_settings(AppSettings incoming) {
  validate_codex_quota_protection(incoming.codex_quota_protection_);
  auto guard = settings_store_write();
  AppSettings previous = *guard;
  merge_ui_settings(incoming, previous);
  incoming.normalize();
  save_and_swap(guard, std::move(incoming));
  return previous;
}

// ---- accessors ----

std::uint32_t backup_interval_hours() {
  auto guard = settings_store_read();
  return guard->backup_interval_hours_.value_or(24);
}

std::uint32_t backup_retain_count() {
  auto guard = settings_store_read();
  if (!guard->backup_retain_count_) return 10;
  return *guard->backup_retain_count_ == 0 ? 1 : *guard->backup_retain_count_;
}

BackupSizeLimit backup_max_total_bytes() {
  auto guard = settings_store_read();
  std::uint32_t mb = guard->backup_max_total_mb_.value_or(0);
  return BackupSizeLimit{mb != 0, static_cast<std::uint64_t>(mb) * 1048576ULL};
}

std::optional<std::string> settings_proxy_client_host() {
  std::optional<std::string> host;
  {
    auto guard = settings_store_read();
    host = guard->proxy_client_host_;
  }
  if (!host) return std::nullopt;
  std::string_view t = text::trim(*host);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> config_dir_override(model::AppType app) {
  auto guard = settings_store_read();
  const std::optional<std::string>* f = config_dir_override_field(*guard, app);
  return f ? *f : std::nullopt;
}

// ---- current providers ----

std::optional<std::string> get_current_provider_setting(model::AppType app) {
  auto guard = settings_store_read();
  const std::optional<std::string>* f = current_provider_field(*guard, app);
  return f ? *f : std::nullopt;
}

void set_current_provider_setting(model::AppType app, std::optional<std::string> id) {
  modify_settings([&](AppSettings& s) {
    if (std::optional<std::string>* f = current_provider_field(s, app)) *f = std::move(id);
  });
}

bool clear_current_provider_if(model::AppType app, std::string_view stale_id) {
  auto guard = settings_store_write();
  const std::optional<std::string>* f = current_provider_field(*guard, app);
  if (!f || !*f || **f != stale_id) return false;
  AppSettings next = *guard;
  current_provider_field(next, app)->reset();
  next.normalize();
  save_and_swap(guard, std::move(next));
  return true;
}

std::optional<std::string> get_current_provider_setting(std::string_view app_id) {
  std::optional<model::AppType> app = model::app_type_from_id(app_id);
  return app ? get_current_provider_setting(*app) : std::nullopt;
}

bool clear_current_provider_if(std::string_view app_id, std::string_view stale_id) {
  std::optional<model::AppType> app = model::app_type_from_id(app_id);
  return app ? clear_current_provider_if(*app, stale_id) : false;
}

bool record_codex_history_unify_marker(CodexOfficialHistoryUnifyMigration marker) {
  bool stored = false;
  modify_settings([&](AppSettings& s) {
    if (s.unify_codex_session_history_ && s.unify_codex_migrate_existing_.value_or(false)) {
      if (!s.local_migrations_) s.local_migrations_.emplace();
      s.local_migrations_->codex_official_history_unify_v1_ = std::move(marker);
      stored = true;
    }
  });
  return stored;
}

// ---- tests ----

void reset_settings_store_for_tests() {
  Store& st = store();
  std::unique_lock lock(st.mutex);
  st.value = AppSettings{};
  st.filled.store(false);
  st.poisoned.store(false);
  backup_pending.store(false);
  forget_known_secrets();
}

}  // namespace vellmar::settings
