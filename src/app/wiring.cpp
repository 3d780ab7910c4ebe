#include "app/wiring.h"

#include "commands/app_state.h"
#include "database/legacy_config.h"
#include "database/backup.h"
#include "database/dao/usage_rollup.h"
#include "database/legacy_import.h"
#include "database/maintenance.h"
#include "database/services.h"
#include "settings/settings_store.h"

namespace vellmar::app {

using model::MultiAppConfig;

namespace {

using Settings = std::shared_ptr<settings::SettingsAccess>;

void wire_app_hooks(App& app, const Settings& settings) {
  auto& h = app.hooks();
  h.silent_startup = [settings] { return settings->current().silent_startup_; };
  h.minimize_to_tray_on_close = [settings] { return settings->current().minimize_to_tray_on_close_; };
  h.set_lightweight_mode_setting = [settings](bool enabled) {
    settings->modify([enabled](settings::AppSettings& s) { s.lightweight_mode_ = enabled; });
  };
  // The write-ahead log is checkpointed on exit and on restart, once the database is open.
  h.checkpoint_wal = [&app] {
    if (auto state = app.try_state<commands::AppState>()) state->db.checkpoint_wal();
  };
}

database::DatabaseServices wire_database(const Settings& settings) {
  database::DatabaseServices services;
  services.safety_snapshot = [](const database::Database& db) { (void)database::create_db_snapshot_guarded(db); };
  services.backup_settings = [settings] {
    auto s = settings->current();
    return database::BackupSettings{s.backup_retain_count_, s.backup_max_total_mb_, s.backup_interval_hours_};
  };
  // The effective current provider takes the settings side (settings/current_provider.h) per call.
  // Pending: the pricing file, the change listeners, the Codex directory, the proxy's breakers, the usage
  // statistics' SQL pieces and roll-up services, and the session importer's reset.
  return services;
}

BackgroundServices wire_background(const Settings& settings) {
  BackgroundServices services;
  // The request-log roll-up; the stream-check log clean-up joins when the provider checks land.
  services.periodic_maintenance = [](const database::Database& db) {
    database::MaintenanceTasks tasks;
    tasks.rollup_and_prune = database::rollup_and_prune_task;
    database::run_periodic_maintenance(db, tasks);
  };
  services.session_auto_sync_enabled = [settings] { return settings->current().session_auto_sync_enabled_; };
  // Pending: the usage-cost back-fill and the session usage import.
  return services;
}

StartupServices wire_startup(const Settings& settings) {
  StartupServices services;
  services.settings = settings;
  services.database = wire_database(settings);
  services.background = wire_background(settings);
  services.legacy_config_needed = &database::needs_legacy_migration;
  services.load_legacy_config = [](const std::filesystem::path&) -> std::shared_ptr<void> {
    return std::make_shared<MultiAppConfig>(database::load_multi_app_config());
  };
  services.import_legacy_config = [](const database::Database& db, const std::shared_ptr<void>& loaded) {
    database::import_legacy_config(db, *std::static_pointer_cast<MultiAppConfig>(loaded));
  };
  return services;
}

}  // namespace

StartupServices wire_application(App& app) {
  Settings settings = std::make_shared<settings::StoredSettings>();
  wire_app_hooks(app, settings);
  return wire_startup(settings);
}

}  // namespace vellmar::app
