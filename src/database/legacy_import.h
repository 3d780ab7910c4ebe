// The one-time import of the legacy configuration record into a new database, in one transaction. While
// an import is pending (started and not committed) the database holds the settings key
// "legacy_config_import_pending", so a start that finds the database and "config.json" together retries.
#pragma once

#include <filesystem>
#include <string_view>

#include "model/legacy_config.h"

namespace vellmar::database {

class Database;

inline constexpr std::string_view legacy_import_pending_key = "legacy_config_import_pending";

// Copies providers (with their custom endpoints), the unified MCP list, the claude/codex/gemini prompts,
// the skill repositories and the claude/codex/gemini snippets into the database, all or nothing; the
// pending mark is cleared in the same transaction. Throws AppError.
void migrate_from_legacy_config(const Database& db, const model::MultiAppConfig& config);

// Sets the pending mark (committed on its own). Throws AppError.
void mark_legacy_import_pending(const Database& db);
// Whether the database file at `db_path` holds the pending mark (read-only; false when it cannot be read).
bool legacy_import_pending(const std::filesystem::path& db_path);

// The start-up's import: sets the pending mark, then imports. Throws AppError; the mark then stays.
void import_legacy_config(const Database& db, const model::MultiAppConfig& config);

// Whether the start-up must load and import the legacy file of `data_dir`: "config.json" exists and the
// database file does not, or holds the pending mark of an import that did not complete.
bool needs_legacy_migration(const std::filesystem::path& data_dir);

}  // namespace vellmar::database
