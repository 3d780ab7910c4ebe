#include "app/wiring.h"

#include "commands/app_state.h"
#include "app/background.h"
#include "database/legacy_config.h"
#include "app/setup.h"
#include "database/backup.h"
#include "database/dao/usage_rollup.h"
#include "database/legacy_import.h"
#include "database/maintenance.h"
#include "settings/settings_store.h"

namespace vellmar::app {

namespace {

void wire_app_hooks(App& app) {
  auto& h = app.hooks();
  h.silent_startup = [] { return settings::current_settings().silent_startup_; };
  h.minimize_to_tray_on_close = [] { return settings::current_settings().minimize_to_tray_on_close_; };
  h.set_lightweight_mode_setting = [](bool enabled) {
    settings::modify_settings([enabled](settings::AppSettings& s) { s.lightweight_mode_ = enabled; });
  };
  // The write-ahead log is checkpointed on exit and on restart, once the database is open.
  h.checkpoint_wal = [&app] {
    if (auto state = app.try_state<AppState>()) state->db.checkpoint_wal();
  };
}

void wire_database() {
  database::ExternalServices services;
  services.safety_snapshot = [](const database::Database& db) { (void)database::create_db_snapshot_guarded(db); };
  database::install_external_services(std::move(services));
  database::set_backup_settings_reader([] {
    auto s = settings::current_settings();
    return database::BackupSettings{s.backup_retain_count_, s.backup_max_total_mb_, s.backup_interval_hours_};
  });
  // The effective current provider takes the settings side (settings/current_provider.h) per call.
}

void wire_background() {
  BackgroundServices services;
  // The request-log roll-up; the stream-check log clean-up joins when the provider checks land.
  services.periodic_maintenance = [](const database::Database& db) {
    database::MaintenanceTasks tasks;
    tasks.rollup_and_prune = database::rollup_and_prune_task;
    database::run_periodic_maintenance(db, tasks);
  };
  services.session_auto_sync_enabled = [] { return settings::current_settings().session_auto_sync_enabled_; };
  // Pending: the usage-cost back-fill and the session usage import.
  install_background_services(std::move(services));
}

void wire_startup() {
  StartupServices services;
  services.legacy_config_needed = &database::needs_legacy_migration;
  services.load_legacy_config = [](const std::filesystem::path&) -> std::shared_ptr<void> {
    return std::make_shared<MultiAppConfig>(load_multi_app_config());
  };
  services.import_legacy_config = [](const database::Database& db, const std::shared_ptr<void>& loaded) {
    database::import_legacy_config(db, *std::static_pointer_cast<MultiAppConfig>(loaded));
  };
  install_startup_services(std::move(services));
}

}  // namespace

void wire_application(App& app) {
  wire_app_hooks(app);
  wire_database();
  wire_background();
  wire_startup();
}

}  // namespace vellmar::app
