#include "database/backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "database/database.h"
#include "database/migrations.h"
#include "database/price_seed.h"
#include "database/schema.h"
#include "database/services.h"
#include "database/sql_import.h"
#include "database/sqlite.h"

namespace vellmar::database {

namespace sfs = std::filesystem;

// ---- settings and lock ----

namespace {
std::mutex& file_ops_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

BackupSettings current_backup_settings(const Database& db) {
  const auto& reader = db.services().backup_settings;
  return reader ? reader() : BackupSettings{};
}

std::uint32_t effective_backup_retain_count(const BackupSettings& s) {
  return std::max<std::uint32_t>(1, s.retain_count.value_or(10));
}

SizeLimit backup_max_total_bytes(const BackupSettings& s) {
  if (!s.max_total_mb || *s.max_total_mb == 0) return {};
  return {true, static_cast<std::uint64_t>(*s.max_total_mb) * 1024 * 1024};
}

std::uint32_t backup_interval_hours(const BackupSettings& s) { return s.interval_hours.value_or(24); }

std::shared_ptr<void> lock_backup_file_ops() {
  file_ops_mutex().lock();
  return std::shared_ptr<void>(nullptr, [](void*) { file_ops_mutex().unlock(); });
}

sfs::path backups_dir_for(const sfs::path& db_file) { return db_file.parent_path() / "backups"; }

// ---- names ----

void validate_backup_filename(std::string_view name) {
  auto invalid = [] { return AppError::invalid_input("Invalid backup filename"); };
  if (name.empty() || name == ".db" || !text::ends_with(name, ".db")) throw invalid();
  if (name.find("..") != std::string_view::npos || name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
    throw invalid();
  sfs::path p{std::string(name)};
  auto it = p.begin();
  if (it == p.end() || *it != p || std::next(it) != p.end() || p.has_root_path() || name == "." ) throw invalid();
}

std::optional<std::string> backup_id_from_path(const std::optional<sfs::path>& path) {
  if (!path || !path->has_filename()) return std::nullopt;
  return text::to_valid_utf8(path->stem().native());
}

sfs::path unique_backup_path(const sfs::path& dir, std::string_view base, std::uint32_t& counter) {
  for (;;) {
    std::string name = counter == 0 ? std::string(base) : fmt::format("{}_{}", base, counter);
    ++counter;
    sfs::path candidate = dir / (name + ".db");
    std::error_code ec;
    auto st = sfs::symlink_status(candidate, ec);
    if (ec || !sfs::exists(st)) return candidate;
  }
}

namespace {

std::string local_time_text(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

// Moves `from` to `to` only when `to` does not exist. Returns 0 or the errno of the failure (EEXIST when
// the target is taken).
int move_no_replace(const sfs::path& from, const sfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // File systems without the flag: a hard link fails when the target exists, then drop the old name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

void remove_quietly(const sfs::path& p) {
  std::error_code ec;
  sfs::remove(p, ec);
  for (const char* side : {"-journal", "-wal", "-shm"}) sfs::remove(p.string() + side, ec);
}

struct BackupHandle {
  sqlite3_backup* handle;
  ~BackupHandle() {
    if (handle) sqlite3_backup_finish(handle);
  }
  int finish() {
    int rc = sqlite3_backup_finish(handle);
    handle = nullptr;
    return rc;
  }
};

// Copies database `src` into `dest` (both "main") in one step.
void copy_database(sqlite3* src, sqlite3* dest, std::string_view label) {
  BackupHandle b{sqlite3_backup_init(dest, "main", src, "main")};
  if (!b.handle) throw_sqlite(dest);
  run_sqlite_backup(b.handle, dest, label);
  b.finish();
}

std::string utf8_name(const sfs::path& p) { return text::to_valid_utf8(p.filename().native()); }

}  // namespace

// ---- primitives ----

void run_sqlite_backup(sqlite3_backup* backup, sqlite3* dest, std::string_view label) {
  int rc = sqlite3_backup_step(backup, -1);
  if (rc == SQLITE_DONE) return;
  int base = rc & 0xff;
  if (base == SQLITE_OK || base == SQLITE_BUSY || base == SQLITE_LOCKED) {
    const char* state = base == SQLITE_OK ? "More" : base == SQLITE_BUSY ? "Busy" : "Locked";
    throw AppError::database(fmt::format("{} 未完成: SQLite Backup 返回 {}", label, state));
  }
  const char* msg = sqlite3_errmsg(dest);
  std::string text = msg && sqlite3_errcode(dest) != SQLITE_OK ? std::string(msg) : std::string(sqlite3_errstr(rc));
  throw AppError::database(fmt::format("{}失败: {}", label, text));
}

void check_database_integrity(sqlite3* db) {
  std::vector<std::string> rows;
  with_prefix("检查数据库完整性失败: ", [&] {
    Statement st(db, "PRAGMA quick_check;");
    while (st.step()) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.handle(), 0));
      rows.emplace_back(p ? p : "");
    }
  });
  if (rows.size() == 1 && text::iequals_ascii(rows[0], "ok")) return;
  std::string joined;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) joined += "; ";
    joined += rows[i];
  }
  throw AppError::localized("backup.db.integrity_failed", "数据库备份完整性检查失败: " + joined,
                            "Database backup integrity check failed: " + joined);
}

std::optional<std::error_code> remove_backup_with_side_files(const sfs::path& path) {
  std::error_code ec;
  if (!sfs::remove(path, ec) || ec) return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    sfs::path side = path.string() + suffix;
    std::error_code sec;
    sfs::remove(side, sec);
    if (sec && sec != std::errc::no_such_file_or_directory)
      spdlog::warn("删除数据库备份旁路文件失败 {}: {}", path_display(side), sec.message());
  }
  return std::nullopt;
}

namespace {
struct DbFileEntry {
  sfs::path path;
  sfs::file_time_type mtime;
  std::uint64_t size = 0;
};

// The direct *.db entries of `dir` (extension exactly "db") that can be read, in directory order.
std::optional<std::vector<DbFileEntry>> list_db_files(const sfs::path& dir) {
  std::error_code ec;
  sfs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<DbFileEntry> out;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    if (entry.path().extension() != ".db") continue;
    std::error_code e1, e2;
    auto mtime = entry.last_write_time(e1);
    auto st = entry.symlink_status(e2);
    if (e1 || e2) continue;
    std::uint64_t size = 0;
    if (sfs::is_regular_file(st)) {
      std::error_code e3;
      size = entry.file_size(e3);
      if (e3) continue;
    }
    out.push_back({entry.path(), mtime, size});
  }
  return out;
}
}  // namespace

void apply_backup_retention(const sfs::path& dir, std::span<const sfs::path> protect, const BackupSettings& settings) {
  const std::uint64_t limit_count = effective_backup_retain_count(settings);
  const SizeLimit size = backup_max_total_bytes(settings);
  auto listed = list_db_files(dir);
  if (!listed) return;
  auto entries = std::move(*listed);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.mtime < b.mtime; });
  if (entries.empty()) return;
  const sfs::path newest = entries.back().path;
  std::uint64_t count = entries.size();
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  for (const auto& e : entries) {
    if (!(count > limit_count || (size.enabled && total > size.bytes))) break;
    if (e.path == newest || std::find(protect.begin(), protect.end(), e.path) != protect.end()) continue;
    if (auto err = remove_backup_with_side_files(e.path)) {
      spdlog::warn("删除旧数据库备份失败 {}: {}", path_display(e.path), err->message());
      continue;
    }
    --count;
    total = total > e.size ? total - e.size : 0;
  }
}

// ---- snapshots ----

std::optional<sfs::path> write_db_snapshot(sqlite3* live, const sfs::path& db_file, std::span<const sfs::path> protect,
                                           const BackupSettings& settings) {
  std::error_code ec;
  if (!sfs::exists(db_file, ec) || ec) return std::nullopt;
  if (!db_file.has_parent_path()) throw AppError::config("无效的数据库路径");
  const sfs::path dir = backups_dir_for(db_file);
  const bool existed = sfs::exists(dir, ec);
  sfs::create_directories(dir, ec);
  if (ec) throw AppError::io(dir, ec);
  // Snapshots hold the same secrets as the database: the directory is owner-only when we create it.
  if (!existed) sfs::permissions(dir, sfs::perms::owner_all, ec);

  const std::string base = std::string(SNAPSHOT_PREFIX) + local_time_text("%Y%m%d_%H%M%S");
  std::uint32_t counter = 0;
  sfs::path target = unique_backup_path(dir, base, counter);

  // mkstemps creates the file 0600 with a name no other process holds.
  std::string tmpl = (dir / (std::string(SNAPSHOT_TEMP_PREFIX) + "XXXXXX.tmp")).string();
  int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0) throw AppError::io(dir, std::error_code(errno, std::generic_category()));
  ::close(fd);
  const sfs::path temp = tmpl;
  bool moved = false;
  struct TempCleanup {
    const sfs::path& path;
    bool& moved;
    ~TempCleanup() {
      if (!moved) remove_quietly(path);
    }
  } cleanup{temp, moved};

  {
    sqlite3* copy = nullptr;
    int rc = sqlite3_open_v2(temp.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    struct CloseOnError {
      sqlite3*& db;
      ~CloseOnError() {
        if (db) sqlite3_close_v2(db);
      }
    } guard{copy};
    if (rc != SQLITE_OK) throw AppError::database(copy ? sqlite_message(copy) : std::string(sqlite3_errstr(rc)));
    copy_database(live, copy, "创建数据库安全备份");
    check_database_integrity(copy);
    if (sqlite3_close(copy) != SQLITE_OK) throw AppError::database("关闭数据库安全备份失败: " + sqlite_message(copy));
    copy = nullptr;
  }

  for (;;) {
    int err = move_no_replace(temp, target);
    if (err == 0) break;
    if (err == EEXIST) {
      target = unique_backup_path(dir, base, counter);
      continue;
    }
    throw AppError::io(target, std::error_code(err, std::generic_category()));
  }
  moved = true;

  std::vector<sfs::path> keep(protect.begin(), protect.end());
  keep.push_back(target);
  apply_backup_retention(dir, keep, settings);
  return target;
}

std::optional<sfs::path> create_db_snapshot(const Database& db) {
  auto conn = db.lock_conn();
  return write_db_snapshot(conn, db.path(), {}, current_backup_settings(db));
}

std::optional<sfs::path> create_db_snapshot_guarded(const Database& db) {
  auto ops = lock_backup_file_ops();
  return create_db_snapshot(db);
}

// ---- listing ----

std::string format_file_time_rfc3339(sfs::file_time_type t) {
  using namespace std::chrono;
  auto sys = file_clock::to_sys(t);
  auto ns = duration_cast<nanoseconds>(sys.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::string out(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm));
  if (frac != 0) {
    if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
    else out += fmt::format(".{:09}", frac);
  }
  out += "+00:00";
  return out;
}

std::string to_json(const DbBackupEntry& e) {
  std::string out = "{\"filename\":";
  json::write_string(out, e.filename);
  out += ",\"sizeBytes\":" + std::to_string(e.size_bytes) + ",\"createdAt\":";
  json::write_string(out, e.created_at);
  out += "}";
  return out;
}

std::string to_json(const std::vector<DbBackupEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ",";
    out += to_json(entries[i]);
  }
  return out + "]";
}

std::vector<DbBackupEntry> list_backup_files(const sfs::path& db_file) {
  auto ops = lock_backup_file_ops();
  const sfs::path dir = backups_dir_for(db_file);
  std::error_code ec;
  if (!sfs::exists(sfs::status(dir, ec))) return {};
  sfs::directory_iterator probe(dir, ec);
  if (ec) throw AppError::io(dir, ec);
  auto listed = list_db_files(dir);
  std::vector<DbBackupEntry> out;
  for (const auto& e : listed.value_or(std::vector<DbFileEntry>{}))
    out.push_back({utf8_name(e.path), e.size, format_file_time_rfc3339(e.mtime)});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return out;
}

// ---- delete, rename, restore ----

void delete_backup_file(const sfs::path& db_file, std::string_view filename) {
  validate_backup_filename(filename);
  auto ops = lock_backup_file_ops();
  const sfs::path path = backups_dir_for(db_file) / std::string(filename);
  std::error_code ec;
  if (!sfs::exists(sfs::status(path, ec)))
    throw AppError::invalid_input(fmt::format("Backup file not found: {}", filename));
  if (auto err = remove_backup_with_side_files(path)) throw AppError::io(path, *err);
  spdlog::info("Deleted backup: {}", filename);
}

namespace detail {
std::string_view trim_unicode_space(std::string_view s, bool leading, bool trailing) {
  auto space_len_at = [&](std::size_t i) -> std::size_t {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    std::size_t n = text::utf8_sequence_length(s, i);
    if (n < 2) return 0;
    std::string_view seq = s.substr(i, n);
    static constexpr std::string_view spaces[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
        "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    for (auto sp : spaces)
      if (seq == sp) return n;
    return 0;
  };
  std::size_t b = 0;
  while (leading && b < s.size()) {
    std::size_t n = space_len_at(b);
    if (!n) break;
    b += n;
  }
  std::size_t e = s.size();
  while (trailing && e > b) {
    // Step back to the start of the last character.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) --start;
    std::size_t n = space_len_at(start);
    if (!n || start + n != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}
}  // namespace detail

namespace {
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}
}  // namespace

std::string rename_backup_file(const sfs::path& db_file, std::string_view old_filename, std::string_view new_name) {
  validate_backup_filename(old_filename);
  std::string_view name = detail::trim_unicode_space(new_name);
  if (name.empty()) throw AppError::invalid_input("New name cannot be empty");
  if (text::ends_with(name, ".db")) name.remove_suffix(3);
  if (name.empty()) throw AppError::invalid_input("New name cannot be empty");
  if (char_count(name) > 100) throw AppError::invalid_input("Name too long (max 100 characters)");
  if (name.find("..") != std::string_view::npos ||
      name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
    throw AppError::invalid_input("Invalid characters in new name");
  const std::string new_filename = std::string(name) + ".db";
  validate_backup_filename(new_filename);

  auto ops = lock_backup_file_ops();
  const sfs::path dir = backups_dir_for(db_file);
  const sfs::path old_path = dir / std::string(old_filename);
  const sfs::path new_path = dir / new_filename;
  std::error_code ec;
  if (!sfs::exists(sfs::status(old_path, ec)))
    throw AppError::invalid_input(fmt::format("Backup file not found: {}", old_filename));
  if (sfs::exists(sfs::symlink_status(new_path, ec)))
    throw AppError::invalid_input(fmt::format("A backup named '{}' already exists", new_filename));
  // No-replace move: a file appearing under the new name meanwhile is never overwritten.
  if (int err = move_no_replace(old_path, new_path)) {
    if (err == EEXIST) throw AppError::invalid_input(fmt::format("A backup named '{}' already exists", new_filename));
    throw AppError::io(old_path, std::error_code(err, std::generic_category()));
  }
  spdlog::info("Renamed backup: {} -> {}", old_filename, new_filename);
  return new_filename;
}

std::string restore_from_backup(const Database& db, std::string_view filename) {
  validate_backup_filename(filename);
  auto ops = lock_backup_file_ops();
  const sfs::path backup_path = backups_dir_for(db.path()) / std::string(filename);
  std::error_code ec;
  if (!sfs::exists(sfs::status(backup_path, ec))) throw AppError::invalid_input(fmt::format("Backup file not found: {}", filename));

  Connection source = Connection::open(backup_path.string(), /*read_only=*/true);
  StagingFile staging = StagingFile::create("创建数据库恢复暂存文件失败");
  Connection temp = Connection::open(staging.path().string());
  copy_database(source, temp, "读取数据库备份");
  source.close();

  check_database_integrity(temp);
  validate_imported_schema(temp);
  enable_incremental_auto_vacuum(temp);
  create_tables(temp);
  apply_schema_migrations(temp, db.services());
  seed_model_pricing(temp);
  check_database_integrity(temp);

  std::optional<sfs::path> safety;
  {
    auto conn = db.lock_conn();
    const sfs::path protect[] = {backup_path};
    safety = write_db_snapshot(conn, db.path(), protect, current_backup_settings(db));
    replace_main_database(db, temp, conn, "恢复主数据库");
  }
  temp.close();
  std::string id = backup_id_from_path(safety).value_or("");
  spdlog::info("Database restored from backup: {}, safety backup: {}", filename, id);
  return id;
}

}  // namespace vellmar::database
