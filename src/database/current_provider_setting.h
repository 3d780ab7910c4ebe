// The settings' side of an application's effective current provider: the database asks the store for
// the id the settings name and clears it when its provider is gone.
#pragma once

#include <optional>
#include <string>

#include "model/app_type.h"
#include "database/current_provider.h"

namespace vellmar::database {

// The settings store as the database's effective-current-provider lookup needs it: the stored id of an
// application (read lock), and the clearing of a stale id only while the field still holds it (write
// lock, normalise, save; the save's AppError is thrown).
CurrentProviderSettings current_provider_settings();

// The effective current provider of `app` against the live settings store. Throws the database's AppError.
std::optional<std::string> get_effective_current_provider(const Database& db, model::AppType app);

}  // namespace vellmar::database
