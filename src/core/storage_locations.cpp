#include "core/storage_locations.h"

#include "core/paths.h"
#include "core/text.h"

namespace vellmar::core {

bool BackupLocationSpec::accepts(std::string_view name) const {
  switch (filter) {
    case LocationFilter::None: return true;
    case LocationFilter::DbFiles: return text::ends_with(name, ".db");
    case LocationFilter::EnvBackups:
      return name.size() >= 16 && text::starts_with(name, "env-backup-") && text::ends_with(name, ".json");
    case LocationFilter::LegacyConfigBackups:
      return name.size() >= 12 && text::starts_with(name, "backup_") && text::ends_with(name, ".json");
    case LocationFilter::MigratedConfig: return name == "config.json.migrated";
    case LocationFilter::LegacyDbUpgrade: {
      constexpr std::string_view prefix = "zq-varnel.db.";
      return text::starts_with(name, prefix) && name.substr(prefix.size()).find("-backup-") != std::string_view::npos;
    }
  }
  return false;
}

std::vector<BackupLocationSpec> list_app_storage_locations() {
  const std::filesystem::path data = paths::get_app_config_dir();
  const std::filesystem::path home_data = paths::app_data_dir();
  const std::filesystem::path backups = data / "backups";
  using F = LocationFilter;
  return {
      {"database", backups, F::DbFiles, false},
      {"skills", data / "skill-backups", F::None, true},
      {"codexHistoryUnify", backups / "codex-official-history-unify-v1", F::None, true},
      {"codexHistoryUnifyRestore", backups / "codex-official-history-unify-restore-v1", F::None, true},
      {"codexHistoryProviderMigration", backups / "codex-history-provider-migration-v1", F::None, true},
      {"liveFirstWrite", home_data / "backups" / "live-first-write", F::None, true},
      {"hermes", backups / "hermes", F::None, true},
      {"openclaw", backups / "openclaw", F::None, true},
      {"proxyLiveBackup", home_data / "backups" / "proxy-live-backup", F::None, true},
      {"envVars", paths::get_env_backup_dir(), F::EnvBackups, true},
      {"legacyConfigBackups", backups, F::LegacyConfigBackups, true},
      {"legacyConfigArchive", data, F::MigratedConfig, true},
      {"legacyDbUpgrade", data, F::LegacyDbUpgrade, true},
      {"legacyToolSearch", data / "toolsearch-backups", F::None, true},
  };
}

}  // namespace vellmar::core
