#include "services/provider/provider_guards.h"

#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "mode/controller.h"
#include "mode/current.h"
#include "services/provider/live_write_steps.h"
#include "services/provider/live_writer.h"

namespace vellmar::services::provider {

using model::AppType;

bool is_native_lock_app(AppType app) {
  switch (app) {
    case AppType::MCode:
    case AppType::Kimi:
    case AppType::Dsh:
    case AppType::Agy:
    case AppType::Copilot:
    case AppType::WorkBuddy:
    case AppType::CodeBuddy:
      return true;
    default:
      return false;
  }
}

std::optional<mode::SwitchLock::Guard> acquire_native_app_lock(AppType app) {
  if (!is_native_lock_app(app)) return std::nullopt;
  return mode::SwitchLock::acquire(model::as_str(app));
}

std::optional<mode::SwitchLock::Guard> guard_native_operation(const ProviderServiceState& state, AppType app) {
  if (is_native_lock_app(app) && model::app_capabilities(app).local_routing) {
    mode::ensure_mode_settled(state.db, app);
    return std::nullopt;
  }
  return lock_and_settle_app(state, app);
}

std::optional<std::string> active_provider_for_app(const database::Database& db, AppType app, bool honour_route) {
  if (honour_route) {
    if (std::optional<std::string> routed = mode::route_provider_id(db, app)) return routed;
  }
  return database::get_effective_current_provider(db, app);
}

bool apply_provider_edit(const ProviderServiceState& state, AppType app, const model::Provider& provider,
                         const model::Provider* previous) {
  if (is_app_routed(app)) {
    refresh_routed_clients_after_save(state, app, provider, [] {});
    return true;
  }
  switch (app) {
    case AppType::Claude:
      claude_apply_provider_live(state, previous, provider, std::nullopt);
      break;
    case AppType::GrokBuild:
      grokbuild_apply_provider_live(state, LIVE_OP_APPLY, previous, provider, std::nullopt);
      break;
    default:
      write_live_config(LiveWriteContext{state.db, live_backends_for([state](const database::Database&) { return state; })},
                        app, provider);
      break;
  }
  return false;
}

std::optional<bool> reapply_current_provider(const ProviderServiceState& state, AppType app) {
  std::optional<mode::SwitchLock::Guard> guard = lock_and_settle_app(state, app);
  const std::optional<std::string> active = active_provider_for_app(state.db, app, false);
  if (!active) return std::nullopt;
  const database::LoadedRows<model::Provider> listing = database::ProviderTable(state.db).load_providers(app, false);
  const std::optional<model::Provider> provider = database::look_up(listing, *active);
  if (!provider) return std::nullopt;
  return apply_provider_edit(state, app, *provider, nullptr);
}

}  // namespace vellmar::services::provider
