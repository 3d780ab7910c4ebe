// The start-up sequence: runs once on the main thread after the application object is built and before
// the event loop starts. Its dialogs block that thread.
//
// The steps run in a fixed order (see run_setup_sequence). Steps whose area is built elsewhere are one
// named call each; the services they need from areas built separately come through StartupServices,
// which app/wiring.cpp builds and the caller hands to run_setup_sequence.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/background.h"
#include "commands/app_state.h"
#include "database/services.h"
#include "app/startup_dialogs.h"
#include "settings/settings_access.h"

namespace vellmar::app {

// Services of other areas that the start-up calls. Empty function members fall back to the stated default.
struct StartupServices {
  // The settings the start-up reads (the first-run notice, the main window's first appearance). Required.
  std::shared_ptr<settings::SettingsAccess> settings;
  // What the database calls of other areas; the opened handle keeps it.
  database::DatabaseServices database;
  // Handed to the mode start-up task and its timers.
  BackgroundServices background;
  // The managed Claude Code accounts' follow-up of Claude Code's MCP servers, handed to the MCP service;
  // none leaves the accounts alone (the Claude account service provides it).
  std::shared_ptr<services::mcp::ClaudeSharedLayerSync> claude_shared_layer;
  // Whether the legacy configuration must be migrated. Default: "config.json" exists in the data
  // directory and the database file does not.
  std::function<bool(const std::filesystem::path& data_dir)> legacy_config_needed;
  // Loads the legacy configuration (throws AppError); the value is handed to `import_legacy_config`.
  // Default: the file must hold one JSON object.
  std::function<std::shared_ptr<void>(const std::filesystem::path& data_dir)> load_legacy_config;
  // Imports the loaded configuration into the database (throws AppError; a failure asks Retry/Exit).
  // Default: none, the start goes on and the file is kept for the importer.
  std::function<void(const database::Database&, const std::shared_ptr<void>& loaded)> import_legacy_config;
  // Imports the legacy skills into the skills store; answers how many (throws AppError). Default: the
  // import waits, the pending flag stays.
  std::function<std::size_t(const database::Database&)> migrate_skills_ssot;
  // Dialogs; default ask_retry_or_exit.
  AskRetryOrExit ask;
};

inline constexpr const char* legacy_config_file_name = "config.json";
inline constexpr const char* legacy_config_archive_name = "config.json.migrated";
inline constexpr std::uint64_t supported_db_version = 30;
inline constexpr const char* skills_migration_pending_key = "skills_ssot_migration_pending";

// Answers an exit code when the start must end (1: the user chose Exit in a start-up dialog), none to go
// on. A failure that makes the application unusable (the log, the tray) is a panic.
std::optional<int> run_setup_sequence(App& app, const StartupServices& services);

}  // namespace vellmar::app
