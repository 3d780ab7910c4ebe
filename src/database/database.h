// The application database: one SQLite connection behind one mutex, the read caches that SQLite's
// hooks keep coherent, and the start-up sequence that opens, creates, migrates and seeds the file.
//
// `Database` is a cheap handle: copies share the connection, the caches and the request-log count-cache
// slot. All SQL goes through `lock_conn` (or `with_conn`).
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "model/app_type.h"
#include "core/error.h"
#include "database/read_cache.h"
#include "database/sqlite.h"

namespace boost::json {
class value;
}

namespace vellmar::model {
struct LogConfig;
struct RectifierConfig;
struct OptimizerConfig;
struct PrivacyFilterConfig;
struct CopilotOptimizerConfig;
struct UniversalProvider;
struct McpServer;
struct InstalledSkill;
struct SkillApps;
struct SkillRepo;
struct Prompt;
}  // namespace vellmar::model

namespace vellmar::database {

// Types of the table operations, defined in dao/*.h: include the family's header to use its results.
struct UnreadableRow;
struct NotFound;
template <class T>
class OrderedMap;
template <class T>
struct LoadedRows;
struct ProviderSortUpdate;
struct FailoverQueueItem;
struct ProviderHealth;
struct LiveConfigBackup;
struct CustomIconEntry;
struct ProfileRow;

// The schema version this program writes and reads (`PRAGMA user_version`).
inline constexpr int SCHEMA_VERSION = 30;
// File name of the database inside the data directory.
inline constexpr std::string_view DB_FILE_NAME = "zq-varnel.db";

class Database;

// Services of other subsystems that the database core calls. Installed once at start-up, before
// `Database::init`; every member may be empty.
struct ExternalServices {
  // Writes a verified safety snapshot of the database (taking the file-operation lock itself); throws
  // AppError on failure. Empty: snapshots count as failed.
  std::function<void(const Database&)> safety_snapshot;
  // Applies the local model-pricing file; throws AppError on failure.
  std::function<void(const Database&)> pricing_sync;
  // Told the name of every table a row was written to (the automatic-sync listeners). Runs on the
  // thread that holds the connection; must return at once and must not touch the database.
  std::function<void(std::string_view table)> table_changed;
  // The Codex configuration directory; empty: home + ".codex".
  std::function<std::filesystem::path()> codex_config_dir;
  // Resets the running proxy's in-memory circuit breakers of one application (nothing when it is not
  // running).
  std::function<void(std::string_view app)> reset_app_circuit_breakers;
};
void install_external_services(ExternalServices services);
const ExternalServices& external_services();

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
  // `get_app_config_dir() / DB_FILE_NAME`.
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
  RequestLogCountSlot& request_log_count_cache() const;
  const std::filesystem::path& path() const;

  // Whether the database was rebuilt to switch on incremental auto-vacuum.
  bool ensure_incremental_auto_vacuum() const;
  // "PRAGMA wal_checkpoint(TRUNCATE)"; a busy checkpoint fails with "WAL checkpoint is busy".
  void checkpoint_wal() const;
  bool is_mcp_servers_empty() const;
  bool is_prompts_empty() const;

  // Migrations (migrations.cpp) and price seed (price_seed.cpp) under the lock.
  void apply_schema_migrations_locked() const;
  void ensure_model_pricing_seeded() const;

  // The provider caches (current_provider.cpp). `app` is the application's id text.
  // The id of the application's row with is_current = 1, read directly from the database.
  std::optional<std::string> load_current_provider_id(std::string_view app) const;
  std::optional<std::string> load_current_provider_id(app::AppType app) const {
    return load_current_provider_id(app::as_str(app));
  }
  // The same through the `current_provider_by_app` cache.
  std::optional<std::string> get_current_provider(std::string_view app) const;
  // Whether provider `id` of `app` exists, direct and through `provider_exists_by_key`.
  bool load_provider_exists(std::string_view id, std::string_view app) const;
  bool provider_exists(std::string_view id, std::string_view app) const;
  bool load_provider_exists(std::string_view id, app::AppType app) const {
    return load_provider_exists(id, app::as_str(app));
  }
  bool provider_exists(std::string_view id, app::AppType app) const { return provider_exists(id, app::as_str(app)); }

  // ---- Table operations (dao/). Each takes the connection lock for its whole run; failures are
  // AppError::Database unless stated. ----

  // Providers: reads (dao/providers.h, dao/providers.cpp).
  // The application's providers in list order (COALESCE(sort_index, 999999), created_at, id; queue
  // order when `failover_only`), with their extra endpoints merged into meta.custom_endpoints.
  LoadedRows<model::Provider> load_providers(app::AppType app, bool failover_only) const;
  // The same, read strictly: an unreadable row fails the call.
  OrderedMap<model::Provider> get_all_providers(app::AppType app) const;
  std::optional<model::Provider> load_provider_by_id(std::string_view id, app::AppType app) const;
  // Through the provider-by-id cache.
  std::optional<model::Provider> get_provider_by_id(std::string_view id, app::AppType app) const;
  std::variant<NotFound, model::Provider, UnreadableRow> get_provider_by_id_direct(app::AppType app,
                                                                                   std::string_view id) const;
  std::optional<UnreadableRow> get_unreadable_provider(app::AppType app, std::string_view id) const;
  std::unordered_set<std::string> list_provider_ids(app::AppType app) const;
  bool is_providers_table_empty() const;
  bool has_providers_for_app(app::AppType app) const;

  // Providers: writes and current flags (dao/providers.cpp).
  void save_provider(app::AppType app, const model::Provider& provider) const;
  void delete_provider(app::AppType app, std::string_view id) const;
  void add_custom_endpoint(app::AppType app, std::string_view provider_id, std::string_view url) const;
  void remove_custom_endpoint(app::AppType app, std::string_view provider_id, std::string_view url) const;
  // Fails, changing nothing, when `id` is not a provider of `app`.
  void set_current_provider(app::AppType app, std::string_view id) const;
  void set_current_in_category(app::AppType app, std::string_view id, std::string_view category) const;
  void clear_current_in_category(app::AppType app, std::string_view category) const;
  bool is_current_in_category(app::AppType app, std::string_view id, std::string_view category) const;
  // The current provider of a category (not a list).
  std::optional<model::Provider> get_providers_by_category(app::AppType app, std::string_view category) const;
  std::int64_t max_sort_index(app::AppType app) const;

  // Providers: official seeds and targeted updates (dao/official_seeds.cpp, dao/providers.cpp).
  bool ensure_official_provider(std::string_view id, app::AppType app) const;
  std::size_t seed_official_providers() const;
  // Releases the Codex providers bound to any of `account_ids`; `is_codex_official_auth` is the
  // provider service's test, evaluated with the binding still in place.
  std::vector<std::string> clear_codex_account_bindings(
      const std::vector<std::string>& account_ids,
      const std::function<bool(const model::Provider&)>& is_codex_official_auth) const;
  void update_sort_order(app::AppType app, const std::vector<ProviderSortUpdate>& updates) const;
  void update_provider_settings_config(app::AppType app, std::string_view id, const boost::json::value& value) const;
  void unset_current_in_category(app::AppType app, std::string_view id, std::string_view category) const;
  std::optional<std::string> get_current_id_in_category(app::AppType app, std::string_view category) const;
  bool has_user_providers(app::AppType app) const;

  // Failover queue (dao/failover_queue.h).
  std::vector<FailoverQueueItem> get_failover_queue(app::AppType app) const;
  std::vector<model::Provider> get_failover_providers(app::AppType app) const;
  void add_to_failover_queue(app::AppType app, std::string_view id) const;
  // Takes the provider out of the queue and forgets its health, in one transaction.
  void remove_from_failover_queue(app::AppType app, std::string_view id) const;

  // Provider health and live backups (dao/provider_health.h).
  ProviderHealth get_provider_health(std::string_view provider_id, app::AppType app) const;
  void update_provider_health(std::string_view provider_id, app::AppType app, bool success,
                              std::uint32_t failure_threshold, const std::optional<std::string>& error) const;
  void clear_all_provider_health() const;
  void clear_provider_health_for_app(app::AppType app) const;
  std::optional<LiveConfigBackup> get_live_backup(app::AppType app) const;
  void delete_live_backup(app::AppType app) const;

  // Settings table (dao/settings_table.cpp; the records are model/feature_config.h).
  std::optional<std::string> get_setting(std::string_view key) const;
  // Through the settings cache for the four feature-switch keys, directly for every other key.
  std::optional<std::string> get_setting_cached(std::string_view key) const;
  void set_setting(std::string_view key, std::string_view value) const;
  void delete_setting(std::string_view key) const;
  // "1" and "true" are true; a missing row is false.
  bool get_bool_setting(std::string_view key) const;
  model::LogConfig get_log_config() const;
  void set_log_config(const model::LogConfig& config) const;
  model::RectifierConfig get_rectifier_config() const;
  void set_rectifier_config(const model::RectifierConfig& config) const;
  model::OptimizerConfig get_optimizer_config() const;
  void set_optimizer_config(const model::OptimizerConfig& config) const;
  model::PrivacyFilterConfig get_privacy_filter_config() const;
  void set_privacy_filter_config(const model::PrivacyFilterConfig& config) const;
  model::CopilotOptimizerConfig get_copilot_optimizer_config() const;
  std::optional<std::string> get_current_profile_id(std::string_view app_id) const;
  void set_current_profile_id(std::string_view app_id, const std::optional<std::string>& profile_id) const;
  std::optional<std::string> get_common_config_snippet(app::AppType app) const;
  void set_common_config_snippet(app::AppType app, const std::optional<std::string>& snippet) const;
  bool is_common_config_cleared(app::AppType app) const;
  void set_common_config_cleared(app::AppType app, bool cleared) const;
  // True when no snippet is stored and the cleared flag is not set.
  bool get_common_config_state(app::AppType app) const;
  bool is_common_config_legacy_migrated() const;
  void set_common_config_legacy_migrated(bool migrated) const;
  // Stores the trimmed URL; none or blank deletes the key.
  void set_global_proxy_url(const std::optional<std::string>& url) const;

  // Proxy configuration table (dao/proxy.h). `app` is the application's id text.
  void ensure_proxy_config_rows() const;
  // Through the proxy-configuration cache. A missing row seeds the table and gives the generic defaults.
  AppProxyConfig get_proxy_config_for_app(std::string_view app) const;
  AppProxyConfig load_proxy_config_for_app(std::string_view app) const;
  // Refuses a non-finite error-rate threshold and an application without a row.
  void update_proxy_config_for_app(const AppProxyConfig& config) const;
  // (takeover switch, automatic failover); (false, false) on any failure.
  std::pair<bool, bool> get_proxy_takeover_flags(std::string_view app) const;
  void set_proxy_takeover_flags(std::string_view app, bool enabled, bool auto_failover) const;
  GlobalProxyConfig get_global_proxy_config() const;
  void update_global_proxy_config(const GlobalProxyConfig& config) const;
  // The address clients are pointed at: the stored one or the device's `proxyClientHost`, and the port.
  std::pair<std::string, std::uint16_t> get_proxy_listen_addr() const;
  // Through the pricing-source cache; "response" when the row is missing.
  std::string get_pricing_model_source(std::string_view app) const;
  void set_pricing_model_source(app::AppType app, std::string_view source) const;
  // Advanced whenever the application's automatic-failover switch changes.
  std::uint64_t auto_failover_epoch(app::AppType app) const;
  void advance_auto_failover_epoch(app::AppType app) const;

  // Universal providers (dao/universal_providers.h): one JSON object under the settings key
  // "universal_providers". Saves and deletes read, change and write it under one hold of the lock.
  std::map<std::string, model::UniversalProvider> get_all_universal_providers() const;
  std::optional<model::UniversalProvider> get_universal_provider(std::string_view id) const;
  void save_universal_provider(const model::UniversalProvider& provider) const;
  bool delete_universal_provider(std::string_view id) const;
  void save_all_universal_providers(const std::map<std::string, model::UniversalProvider>& providers) const;

  // Custom icon library (dao/custom_icons.h): one JSON array under the settings key "custom_icons".
  std::vector<CustomIconEntry> get_custom_icons() const;
  void save_custom_icons(const std::vector<CustomIconEntry>& icons) const;
  // Reads the library, lets `edit` change it and writes it back, under one hold of the lock (the icon
  // service adds icons with it). Refuses, writing nothing, when the stored value is not a JSON array.
  std::vector<CustomIconEntry> modify_custom_icons(
      const std::function<void(std::vector<CustomIconEntry>&)>& edit) const;
  void delete_custom_icon(std::string_view id) const;
  CustomIconEntry rename_custom_icon(std::string_view id, std::string_view name) const;

  // MCP servers (dao/mcp.h).
  LoadedRows<model::McpServer> get_all_mcp_servers() const;
  std::optional<UnreadableRow> get_unreadable_mcp_server(std::string_view id) const;
  std::vector<std::string> get_mcp_server_ids_for_app(app::AppType app) const;
  void save_mcp_server(const model::McpServer& server) const;
  void delete_mcp_server(std::string_view id) const;
  std::optional<model::McpServer> set_mcp_server_app_enabled(std::string_view id, app::AppType app, bool enabled) const;

  // Skills and skill repositories (dao/skills.h).
  OrderedMap<model::InstalledSkill> get_all_installed_skills() const;
  std::optional<model::InstalledSkill> get_installed_skill(std::string_view id) const;
  void save_skill(const model::InstalledSkill& skill) const;
  bool update_skill(const model::InstalledSkill& skill) const;
  bool update_skill_apps(std::string_view id, const model::SkillApps& apps) const;
  bool update_skill_content_hash(std::string_view id, std::string_view content_hash, std::int64_t updated_at) const;
  bool delete_skill(std::string_view id) const;
  void clear_skills() const;
  std::vector<model::SkillRepo> get_skill_repos() const;
  void save_skill_repo(const model::SkillRepo& repo) const;
  void delete_skill_repo(std::string_view owner, std::string_view name) const;
  bool update_skill_repo_branch(std::string_view host, std::string_view owner, std::string_view name,
                                std::string_view expected_branch, std::string_view new_branch) const;
  std::size_t init_default_skill_repos() const;

  // Prompts (dao/prompts.h).
  OrderedMap<model::Prompt> get_prompts(app::AppType app) const;
  void save_prompt(app::AppType app, const model::Prompt& prompt) const;
  void delete_prompt(app::AppType app, std::string_view id) const;

  // Profiles (dao/profiles.h).
  std::optional<ProfileRow> get_profile(std::string_view id) const;
  void save_profile(const ProfileRow& row) const;
  bool delete_profile(std::string_view id) const;
  std::vector<ProfileRow> list_profiles() const;

  // Usage roll-ups (dao/usage_rollup.h).
  // Folds request-log rows older than the local-midnight cutoff `days` days back into daily rows and
  // deletes them, under one savepoint; answers the number of rows deleted.
  std::uint64_t rollup_and_prune(std::uint32_t days) const;
  // The condition that leaves out session-log rows duplicating proxied requests, for a query over alias
  // `alias` and the time range.
  std::string usage_summary(std::string_view alias, std::optional<std::int64_t> start,
                            std::optional<std::int64_t> end) const;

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
