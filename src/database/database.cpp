#include "database/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <exception>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "database/migrations.h"
#include "database/price_seed.h"
#include "database/read_cache.h"
#include "database/schema.h"
#include "database/services.h"
#include "database/sqlite.h"

namespace vellmar::database {

namespace {
// State the SQLite hooks read: the caches and the table name remembered by the authorizer between a
// DROP TABLE and the DELETE authorisation SQLite asks for while dropping it.
struct HookState {
  DbReadCaches* caches = nullptr;
  const DatabaseServices* services = nullptr;
  std::optional<std::string> dropped_table;
};

void cache_update_hook(void* user, int /*op*/, const char* /*db*/, const char* table, sqlite3_int64 /*rowid*/) {
  auto* state = static_cast<HookState*>(user);
  std::string_view name = table ? table : "";
  state->caches->invalidate_table(name);
  if (const auto& notify = state->services->table_changed) notify(name);
}

void cache_rollback_hook(void* user) { static_cast<HookState*>(user)->caches->invalidate_all(); }

bool is_cached_table(std::string_view t) {
  return t == "settings" || t == "providers" || t == "proxy_config" || t == "model_pricing" ||
         t == "provider_endpoints";
}

int cache_authorizer(void* user, int action, const char* a1, const char* a2, const char* /*db*/,
                     const char* /*trigger*/) {
  auto* state = static_cast<HookState*>(user);
  std::string_view table = a1 ? a1 : "";
  switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
      state->caches->invalidate_table(table);
      state->dropped_table = std::string(table);
      return SQLITE_OK;
    case SQLITE_DELETE:
      if (state->dropped_table && *state->dropped_table == table) {
        state->dropped_table.reset();
        return SQLITE_OK;
      }
      // "Ignore" on a DELETE turns off the truncate optimisation: the statement still runs, but row by
      // row, so the update hook sees every deleted row of a cached table.
      return is_cached_table(table) ? SQLITE_IGNORE : SQLITE_OK;
    case SQLITE_ALTER_TABLE:
      // Renaming a cached table or dropping one of its columns changes what its readers would load,
      // without any row passing the update hook.
      state->caches->invalidate_table(a2 ? a2 : "");
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// Owner-only mode for the database and its side files; an existing file is only ever narrowed.
void restrict_file_mode(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return;
  if ((st.st_mode & 0077) != 0) ::chmod(p.c_str(), st.st_mode & 0700 & ~0100);
}

void create_owner_only_file(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

bool in_transaction(sqlite3* db) { return db && sqlite3_get_autocommit(db) == 0; }

// How long a start waits for the write lock of other starts. Starts that come together (scripts running
// many `vellmar invoke` at once) queue on the lock one after another, and SQLite's waiter polls rather
// than queues, so on a busy machine the last of them can wait well past the ordinary statement timeout.
constexpr int startup_lock_wait_ms = 60000;

// Runs the start-up schema work inside a write transaction taken up front. BEGIN IMMEDIATE waits for
// another process's write lock under the busy timeout; the savepoints inside would otherwise start as
// readers and fail at once with "database is locked" when they come to write after another process did
// (SQLite does not wait there, as the wait could deadlock), which is what concurrent starts ran into.
template <class Work>
auto in_write_transaction(sqlite3* db, Work&& work) {
  sqlite3_busy_timeout(db, startup_lock_wait_ms);
  try {
    exec(db, "BEGIN IMMEDIATE;");
  } catch (...) {
    sqlite3_busy_timeout(db, busy_timeout_ms);
    throw;
  }
  sqlite3_busy_timeout(db, busy_timeout_ms);
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      exec(db, "COMMIT;");
    } else {
      auto result = work();
      exec(db, "COMMIT;");
      return result;
    }
  } catch (...) {
    if (in_transaction(db)) exec_ignore(db, "ROLLBACK;");
    throw;
  }
}

void recover_poisoned_connection(sqlite3* db) {
  if (in_transaction(db)) {
    try {
      exec(db, "ROLLBACK");
    } catch (const AppError& e) {
      spdlog::error("数据库锁中毒后回滚未完成的事务失败: {}", e.text());
    }
  }
  if (in_transaction(db))
    throw AppError::database("Mutex lock failed: connection is still in a transaction after poisoning");
}
}  // namespace

struct Database::Shared {
  std::mutex mutex;
  bool poisoned = false;
  Connection conn;
  std::filesystem::path path;
  DbReadCaches caches;
  DatabaseServices services;
  HookState hooks;
  RequestLogCountSlot count_cache;
  // One counter per application, advanced when its automatic-failover switch changes.
  std::array<std::atomic<std::uint64_t>, model::app_type_count> auto_failover_epochs{};
  // Declared after the connection, so its statements are finalised before the connection closes.
  StatementCache statements;

  ~Shared() {
    statements.clear();
    if (conn.get()) {
      sqlite3_update_hook(conn.get(), nullptr, nullptr);
      sqlite3_rollback_hook(conn.get(), nullptr, nullptr);
      sqlite3_set_authorizer(conn.get(), nullptr, nullptr);
    }
  }
};

// ---- lock ----

Database::ConnGuard::ConnGuard(std::unique_lock<std::mutex> lock, Shared* shared)
    : lock_(std::move(lock)), shared_(shared), exceptions_at_entry_(std::uncaught_exceptions()) {}

Database::ConnGuard::~ConnGuard() {
  if (!lock_.owns_lock()) return;
  if (std::uncaught_exceptions() > exceptions_at_entry_ && in_transaction(shared_->conn.get()))
    shared_->poisoned = true;
}

sqlite3* Database::ConnGuard::get() const { return shared_->conn.get(); }
void Database::ConnGuard::poison() { shared_->poisoned = true; }
CachedStatement Database::ConnGuard::prepare_cached(std::string_view sql) const {
  return shared_->statements.prepare(shared_->conn.get(), sql);
}

Database::ConnGuard Database::lock_conn() const {
  std::unique_lock lock(shared_->mutex);
  if (shared_->poisoned) {
    recover_poisoned_connection(shared_->conn.get());  // a failure keeps the mark for the next caller
    shared_->poisoned = false;
    spdlog::warn("数据库锁因持锁任务 panic 而中毒，已清理后继续使用");
  }
  return ConnGuard(std::move(lock), shared_.get());
}

DbReadCaches& Database::caches() const { return shared_->caches; }
const DatabaseServices& Database::services() const { return shared_->services; }
RequestLogCountSlot& Database::request_log_count_cache() const { return shared_->count_cache; }

std::uint64_t Database::auto_failover_epoch(model::AppType app) const {
  return shared_->auto_failover_epochs[static_cast<std::size_t>(app)].load();
}
void Database::advance_auto_failover_epoch(model::AppType app) const {
  shared_->auto_failover_epochs[static_cast<std::size_t>(app)].fetch_add(1);
}
const std::filesystem::path& Database::path() const { return shared_->path; }

// ---- connection settings ----

void configure_connection(sqlite3* db) {
  with_prefix("Configure SQLite connection: ", [&] {
    exec(db,
         "PRAGMA busy_timeout = 5000;"
         "PRAGMA journal_mode = WAL;"
         "PRAGMA synchronous = NORMAL;"
         "PRAGMA temp_store = MEMORY;"
         "PRAGMA cache_size = -16000;");
  });
}

int read_auto_vacuum_mode(sqlite3* db) {
  return with_prefix("读取 auto_vacuum 失败: ",
                     [&] { return static_cast<int>(query_int64(db, "PRAGMA auto_vacuum;")); });
}

bool has_user_tables(sqlite3* db) {
  return with_prefix("读取表数量失败: ", [&] {
    return query_int64(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'") > 0;
  });
}

bool enable_incremental_auto_vacuum(sqlite3* db) {
  if (read_auto_vacuum_mode(db) == 2) return false;
  bool tables = has_user_tables(db);
  with_prefix("设置 auto_vacuum 失败: ", [&] { exec(db, "PRAGMA auto_vacuum = INCREMENTAL;"); });
  if (!tables) return false;
  with_prefix("执行 VACUUM 失败: ", [&] { exec(db, "VACUUM;"); });
  with_prefix("恢复 foreign_keys 失败: ", [&] { exec(db, "PRAGMA foreign_keys = ON;"); });
  return true;
}

bool Database::ensure_incremental_auto_vacuum() const {
  int mode = 0;
  bool tables = false;
  {
    auto conn = lock_conn();
    mode = read_auto_vacuum_mode(conn);
    if (mode == 2) return false;
    tables = has_user_tables(conn);
  }
  if (tables) {
    spdlog::info("Detected auto_vacuum={}, rebuilding database to enable incremental vacuum", mode);
    const auto& snapshot = services().safety_snapshot;
    if (!snapshot) throw AppError::database("database snapshots are not available");
    snapshot(*this);
  }
  bool rebuilt = false;
  {
    auto conn = lock_conn();
    rebuilt = enable_incremental_auto_vacuum(conn);
  }
  if (rebuilt) spdlog::info("Incremental auto-vacuum enabled after database rebuild");
  else spdlog::info("Incremental auto-vacuum configured for new database");
  return rebuilt;
}

void Database::checkpoint_wal() const {
  auto conn = lock_conn();
  Statement st(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!st.step()) throw AppError::database("Query returned no rows");
  if (st.get_int64(0) != 0) throw AppError::database("WAL checkpoint is busy");
}

// ---- open ----

Database Database::init(const std::filesystem::path& db_path) { return init(db_path, DatabaseServices{}); }

Database Database::init(const std::filesystem::path& db_path, DatabaseServices services) {
  std::error_code ec;
  const bool is_new = !std::filesystem::exists(db_path, ec) || ec;
  const auto parent = db_path.parent_path();
  if (!parent.empty()) {
    const bool parent_missing = !std::filesystem::exists(parent, ec);
    std::filesystem::create_directories(parent, ec);
    if (ec) throw AppError::io(parent, ec);
    if (parent_missing) std::filesystem::permissions(parent, std::filesystem::perms::owner_all, ec);
  }

  // SQLite gives the WAL and shared-memory files the mode of the database file.
  if (is_new) create_owner_only_file(db_path);
  else restrict_file_mode(db_path);
  for (const char* side : {"-wal", "-shm", "-journal"}) restrict_file_mode(db_path.string() + side);

  auto shared = std::make_shared<Shared>();
  shared->path = db_path;
  shared->services = std::move(services);
  try {
    shared->conn = Connection::open(db_path.string());
  } catch (...) {
    // Leave no empty file behind: the next start must still see a new database.
    if (is_new && std::filesystem::file_size(db_path, ec) == 0 && !ec) std::filesystem::remove(db_path, ec);
    throw;
  }
  sqlite3* db = shared->conn.get();

  // A file written by a newer release is refused before anything (tables, pragmas that rewrite the
  // header) touches it.
  if (!is_new) {
    if (int stored = get_user_version(db); stored > SCHEMA_VERSION) throw_version_too_new(stored);
  }

  exec(db, "PRAGMA foreign_keys = ON;");
  if (is_new) exec(db, "PRAGMA auto_vacuum = INCREMENTAL;");
  configure_connection(db);

  shared->hooks.caches = &shared->caches;
  shared->hooks.services = &shared->services;
  sqlite3_set_authorizer(db, cache_authorizer, &shared->hooks);
  sqlite3_rollback_hook(db, cache_rollback_hook, &shared->hooks);
  sqlite3_update_hook(db, cache_update_hook, &shared->hooks);
  Database database(std::move(shared));

  int version = 0;
  {
    auto conn = database.lock_conn();
    version = in_write_transaction(conn, [&] {
      create_tables(conn);
      return get_user_version(conn);
    });
  }

  if (version >= 1 && version < SCHEMA_VERSION) {
    spdlog::info("Creating pre-migration database backup (v{} → v{})", version, SCHEMA_VERSION);
    try {
      const auto& snapshot = database.services().safety_snapshot;
      if (!snapshot) throw AppError::database("database snapshots are not available");
      snapshot(database);
    } catch (const std::exception& e) {
      spdlog::warn("Pre-migration backup failed, continuing migration: {}", e.what());
    }
  }

  {
    auto conn = database.lock_conn();
    in_write_transaction(conn, [&] { apply_schema_migrations(conn, database.services()); });
  }

  try {
    database.ensure_incremental_auto_vacuum();
  } catch (const std::exception& e) {
    spdlog::warn("Failed to ensure incremental auto-vacuum: {}", e.what());
  }

  {
    auto conn = database.lock_conn();
    in_write_transaction(conn, [&] { seed_model_pricing(conn); });
  }

  if (const auto& sync = database.services().pricing_sync) {
    try {
      sync(database);
    } catch (const std::exception& e) {
      spdlog::warn("Failed to sync local model pricing file: {}", e.what());
    }
  }
  return database;
}

std::pair<bool, int> probe_database_version(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return {false, 0};
  // The same open settings as the main connection: a read-only open of a WAL file needs side files
  // it may not be allowed to create.
  Connection conn = Connection::open(path.string());
  int version = get_user_version(conn);
  return {version > SCHEMA_VERSION, version};
}

}  // namespace vellmar::database
