// The one-time import of the legacy configuration record into a new database, in one transaction, and
// the start-up steps around it: load the legacy file with a Retry/Exit dialog, import it, archive the
// file. While an import is pending (started and not committed) the database holds the settings key
// "legacy_config_import_pending", so a start that finds the database and "config.json" together retries.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/legacy_config.h"
#include "database/database.h"

namespace vellmar::database {

inline constexpr std::string_view legacy_import_pending_key = "legacy_config_import_pending";

// Copies providers (with their custom endpoints), the unified MCP list, the claude/codex/gemini prompts,
// the skill repositories and the claude/codex/gemini snippets into the database, all or nothing; the
// pending mark is cleared in the same transaction. Throws AppError.
void migrate_from_legacy_config(const Database& db, const app::MultiAppConfig& config);

// Sets the pending mark (committed on its own). Throws AppError.
void mark_legacy_import_pending(const Database& db);
// Whether the database file at `db_path` holds the pending mark (read-only; false when it cannot be read).
bool legacy_import_pending(const std::filesystem::path& db_path);

// ---- start-up ----

// Whether the dialogs speak Chinese: the first set of LANG, then LC_ALL, then LC_MESSAGES, whose language
// part is "zh" in any ASCII case.
bool is_chinese_locale();

struct DialogText {
  std::string title;
  std::string message;
};
// The Retry/Exit dialog of a failed legacy migration, with the error's display text.
DialogText legacy_migration_dialog(std::string_view error_text, bool chinese);

// Shows a blocking Retry/Exit dialog: true for Retry, false for Exit.
using AskRetryOrExit = std::function<bool(const std::string& title, const std::string& message)>;
// The question through the shell's dialog service (which answers Exit in headless runs unless scripted).
AskRetryOrExit retry_exit_dialog();

enum class LegacyStepResult { NotNeeded, Migrated, ExitRequested };

// The legacy steps of the start-up, for `data_dir` with "config.json" and the database file:
// - `needs_legacy_migration`: "config.json" exists and the database file does not, or holds the pending
//   mark of an import that did not complete.
// - `load_legacy_config_at_startup`: loads it, asking Retry/Exit on failure; none when Exit was chosen.
// - `import_legacy_config_at_startup`: marks the import pending, imports, and on success renames
//   "config.json" to "config.json.migrated" (a rename failure is only logged) and notes the migration
//   for the web UI (app::mark_config_migrated). On failure it asks
//   Retry/Exit; the file stays and the mark stays, so the next start retries.
bool needs_legacy_migration(const std::filesystem::path& data_dir);
std::optional<app::MultiAppConfig> load_legacy_config_at_startup(const AskRetryOrExit& ask);
LegacyStepResult import_legacy_config_at_startup(const Database& db, const app::MultiAppConfig& config,
                                                 const std::filesystem::path& data_dir, const AskRetryOrExit& ask);

}  // namespace vellmar::database
