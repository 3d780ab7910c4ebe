// Provider list helpers used at start-up.
#pragma once

#include "model/app_type.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

// Whether start-up imports the tool's live settings as a provider: never for an additive application
// other than copilot (the database is not read); otherwise exactly when the application has no provider
// yet. Throws the database's errors.
bool should_import_live_providers(const database::Database& db, model::AppType app);

}  // namespace vellmar::services::provider
