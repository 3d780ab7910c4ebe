// The locks and mode checks that guard one provider operation on one application, and the re-apply of an
// application's current provider to its live configuration.
//
// Lock order: the native lock (held for the whole operation by the applications whose tool keeps its own
// catalogue), then the routing guard (live_write_steps.h).
#pragma once

#include <optional>
#include <string>

#include "mode/switch_lock.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "services/provider/provider_state.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::provider {

// mcode, kimi, dsh, agy, copilot, workbuddy, codebuddy.
bool is_native_lock_app(model::AppType app);

// For a native-lock application: its switch lock, waited for on this thread. None for every other one.
std::optional<mode::SwitchLock::Guard> acquire_native_app_lock(model::AppType app);

// Called after `acquire_native_app_lock`. A native-lock application with local routing (agy) already holds
// its lock: only the settled check runs and no guard is returned. Every other application gets the routing
// guard (`lock_and_settle_app`).
std::optional<mode::SwitchLock::Guard> guard_native_operation(const ProviderServiceState& state, model::AppType app);

// The provider an application is served by: with `honour_route`, the route's provider of a routed
// application when it has one; otherwise the effective current provider. Throws the database's AppError.
std::optional<std::string> active_provider_for_app(const database::Database& db, model::AppType app, bool honour_route);

// Makes an edited provider live: a routed application gets its route refreshed (true); otherwise the
// application's live files are rewritten for the provider without changing the current one (false).
// Throws the live write's AppError.
bool apply_provider_edit(const ProviderServiceState& state, model::AppType app, const model::Provider& provider,
                         const model::Provider* previous);

// Re-applies the application's active provider under the routing guard: none when it has none or its row
// is gone; AppError Database with the row's error when that row cannot be read; otherwise the outcome of
// `apply_provider_edit`.
std::optional<bool> reapply_current_provider(const ProviderServiceState& state, model::AppType app);

}  // namespace vellmar::services::provider
