// Step-wise schema migrations up to SCHEMA_VERSION, and the larger conversions they call.
// All operations take a connection whose lock the caller holds and throw AppError::Database.
#pragma once

#include <sqlite3.h>

#include <string_view>

#include "database/services.h"

namespace vellmar::database {

// "PRAGMA user_version".
int get_user_version(sqlite3* db);
// Refuses negative versions ("user_version 不能为负数").
void set_user_version(sqlite3* db, int version);

// The whole run inside the savepoint "schema_migration": a failure leaves the database exactly as it
// was. A version above SCHEMA_VERSION is refused and left untouched. `services` are those of the
// database being migrated (step 15 asks them for the Codex configuration directory).
void apply_schema_migrations(sqlite3* db, const DatabaseServices& services);
// The steps from `version` to SCHEMA_VERSION, writing and re-reading the version after each.
void migrate_schema(sqlite3* db, int version, const DatabaseServices& services);
// One step: the one that starts at `from` (0 to 29), without writing the version.
void migrate_step(sqlite3* db, int from, const DatabaseServices& services);
// The refusal of a database written by a newer release.
[[noreturn]] void throw_version_too_new(int version);

// Proxy configuration conversions.
void migrate_proxy_config_to_app_rows(sqlite3* db);
// True only for the texts "1" and "true"; never fails.
bool read_bool_setting(sqlite3* db, std::string_view key) noexcept;
void rebuild_proxy_config_with_app(sqlite3* db, std::string_view app_id);

// Skills table conversions (steps 1 to 2 and 2 to 3).
void migrate_skills_v1_to_v2(sqlite3* db);
void migrate_skills_v2_to_v3(sqlite3* db);

}  // namespace vellmar::database
