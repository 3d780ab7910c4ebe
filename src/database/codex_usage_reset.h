// Rebuilding Codex usage from scratch: the imported Codex rows go in one savepoint, then the importer
// forgets the files it has seen, so its next run reads every Codex log again.
#pragma once

#include <functional>

namespace vellmar::database {

class Database;

// The session-usage importer installs the reset of its process-wide state; empty: nothing to reset.
void set_codex_import_state_reset(std::function<void()> reset);
void reset_codex_import_state();

// Throws AppError; on failure the database and the importer state are unchanged.
void reset_codex_usage(const Database& db);

}  // namespace vellmar::database
