// Rebuilding Codex usage from scratch: the imported Codex rows go in one savepoint, then the importer
// forgets the files it has seen, so its next run reads every Codex log again.
#pragma once

namespace vellmar::database {

class Database;

// The importer's reset is `db`'s service DatabaseServices::reset_codex_import_state (nothing to reset when
// it is empty). Throws AppError; on failure the database and the importer state are unchanged.
void reset_codex_usage(const Database& db);

}  // namespace vellmar::database
