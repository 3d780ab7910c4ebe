// The application database: one SQLite connection behind one mutex, the read caches that SQLite's
// hooks keep coherent, and the start-up sequence that opens, creates, migrates and seeds the file.
//
// `Database` is a cheap handle: copies share the connection, the caches and the request-log count-cache
// slot. All SQL goes through `lock_conn` (or `with_conn`). The queries of each table family are methods of
// its own class in dao/, built on a `const Database&` (`ProviderTable(db).get_all_providers(app)`).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/app_type.h"
#include "core/error.h"
#include "database/sqlite.h"

namespace vellmar::database {

// The read caches (read_cache.h).
struct DbReadCaches;

// The schema version this program writes and reads (`PRAGMA user_version`).
inline constexpr int SCHEMA_VERSION = 30;
// File name of the database inside the data directory.
inline constexpr std::string_view DB_FILE_NAME = "zq-varnel.db";

class Database;

// What the database calls of higher layers (services.h).
struct DatabaseServices;

// The request-log count cache is built by the request-log page query; the database only keeps its slot.
struct RequestLogCountCache;
struct RequestLogCountSlot {
  std::mutex mutex;
  std::shared_ptr<RequestLogCountCache> value;
};

class Database {
  struct Shared;

 public:
  // Exclusive access to the connection for as long as the guard lives.
  //
  // Lock poisoning is emulated: a guard released while an exception unwinds and the connection is still
  // inside a transaction marks the lock (a holder failed half-way); `poison()` marks it explicitly. The
  // next `lock_conn` rolls the open transaction back, logs a warning and goes on. An error that leaves
  // the connection in autocommit mode needs no recovery and does not mark the lock.
  class ConnGuard {
   public:
    ConnGuard(ConnGuard&&) noexcept = default;
    ConnGuard& operator=(ConnGuard&&) = delete;
    ~ConnGuard();
    sqlite3* get() const;
    operator sqlite3*() const { return get(); }
    void poison();
    // A statement from the connection's statement cache, keyed by its text.
    CachedStatement prepare_cached(std::string_view sql) const;

   private:
    friend class Database;
    ConnGuard(std::unique_lock<std::mutex> lock, Shared* shared);
    std::unique_lock<std::mutex> lock_;
    Shared* shared_;
    int exceptions_at_entry_;
  };

  // Opens (creating when missing) the database at `db_path`, configures it, installs the cache hooks,
  // creates the tables, takes a safety snapshot of an older file, migrates it to SCHEMA_VERSION, makes
  // sure of incremental auto-vacuum and seeds the model prices. Start-up passes
  // `get_app_config_dir() / DB_FILE_NAME` and the services app/wiring built; the handle keeps them.
  static Database init(const std::filesystem::path& db_path, DatabaseServices services);
  // The same without any service (services.h: what each empty member means).
  static Database init(const std::filesystem::path& db_path);

  // The connection's guard; recovers a poisoned lock first (see ConnGuard). Throws AppError::Database
  // when the recovery cannot leave the open transaction.
  ConnGuard lock_conn() const;

  // Runs `fn(sqlite3*)` under the lock. An exception other than AppError (a programming fault) poisons
  // the lock on its way out.
  template <class F>
  decltype(auto) with_conn(F&& fn) const {
    ConnGuard guard = lock_conn();
    try {
      return fn(guard.get());
    } catch (const AppError&) {
      throw;
    } catch (...) {
      guard.poison();
      throw;
    }
  }

  DbReadCaches& caches() const;
  // The services the database was opened with.
  const DatabaseServices& services() const;
  RequestLogCountSlot& request_log_count_cache() const;
  const std::filesystem::path& path() const;

  // Whether the database was rebuilt to switch on incremental auto-vacuum.
  bool ensure_incremental_auto_vacuum() const;
  // "PRAGMA wal_checkpoint(TRUNCATE)"; a busy checkpoint fails with "WAL checkpoint is busy".
  void checkpoint_wal() const;

  // Migrations (migrations.cpp) and price seed (price_seed.cpp) under the lock.
  void apply_schema_migrations_locked() const;
  void ensure_model_pricing_seeded() const;

  // The provider caches (current_provider.cpp). `app` is the application's id text.
  // The id of the application's row with is_current = 1, read directly from the database.
  std::optional<std::string> load_current_provider_id(std::string_view app) const;
  std::optional<std::string> load_current_provider_id(model::AppType app) const {
    return load_current_provider_id(model::as_str(app));
  }
  // The same through the `current_provider_by_app` cache.
  std::optional<std::string> get_current_provider(std::string_view app) const;
  // Whether provider `id` of `app` exists, direct and through `provider_exists_by_key`.
  bool load_provider_exists(std::string_view id, std::string_view app) const;
  bool provider_exists(std::string_view id, std::string_view app) const;
  bool load_provider_exists(std::string_view id, model::AppType app) const {
    return load_provider_exists(id, model::as_str(app));
  }
  bool provider_exists(std::string_view id, model::AppType app) const { return provider_exists(id, model::as_str(app)); }

  // Advanced whenever the application's automatic-failover switch changes (kept in memory, shared by
  // the handle's copies).
  std::uint64_t auto_failover_epoch(model::AppType app) const;
  void advance_auto_failover_epoch(model::AppType app) const;

 private:
  explicit Database(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// Per-connection pragmas: busy timeout, WAL, synchronous NORMAL, temp store in memory, 16,000 KiB cache.
void configure_connection(sqlite3* db);
// 0 none, 1 full, 2 incremental.
int read_auto_vacuum_mode(sqlite3* db);
bool has_user_tables(sqlite3* db);
bool enable_incremental_auto_vacuum(sqlite3* db);

// The stored schema version of the file at `path` without opening it for writing: (version above
// SCHEMA_VERSION, version); (false, 0) for a missing file.
std::pair<bool, int> probe_database_version(const std::filesystem::path& path);

}  // namespace vellmar::database
