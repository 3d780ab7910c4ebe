// Making one stored provider the one a tool uses.
//
// A switch-mode application (no `additive` flag) gets the provider in its live files, and the provider is
// recorded as current by the commit of the journaled live operation that writes them. An additive
// application gets the provider's entry written next to the others in its shared file or its own
// catalogue. A routed application has nothing written directly: its route is rebound to the provider.
//
// Locks: the native-lock applications hold their switch lock for the whole switch; "pi" and "omp" are
// taken inside their branch; the locally routable applications take theirs (with the settled-mode check)
// after the provider was found; opencode, openclaw, hermes and zcode take none. The switch blocks: run it
// on the blocking pool, never on a runtime thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao/rows.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "model/record.h"
#include "services/provider/codex_history_notice.h"
#include "services/provider/provider_state.h"
#include "services/provider/route_rebind.h"

namespace vellmar::services::provider {

// How a routed switch took effect. JSON: {"kind", "clientConfigChanged"}.
struct RouteSwitchOutcome {
  std::string kind_;  // "remembered", "route", "stack"
  bool client_config_changed_ = false;
  bool operator==(const RouteSwitchOutcome&) const = default;
};
VELLMAR_RECORD(RouteSwitchOutcome);

// A switch's answer. JSON: {"warnings", "route"?, "codexHistorySplit"?}: the warnings always, the others
// only when set.
struct SwitchResult {
  std::vector<std::string> warnings_;
  std::optional<RouteSwitchOutcome> route_;
  std::optional<CodexHistorySplit> codex_history_split_;
  bool operator==(const SwitchResult&) const = default;
};
VELLMAR_RECORD(SwitchResult);

// The warnings a successful switch can carry.
inline constexpr std::string_view WARN_CODEX_AUTH_CLEANUP = "codex_auth_cleanup_failed";
inline constexpr std::string_view WARN_HERMES_MODEL_DEFAULTS = "hermes_model_defaults_failed:";  // + id
inline constexpr std::string_view WARN_OMO_VARIANT_CLEANUP = "omo_variant_cleanup_failed:";      // + id

// The switch as the switch command runs it: for codex, the model provider of config.toml is remembered
// before the switch and the history-split notice attached after it.
SwitchResult switch_provider_blocking(const ProviderServiceState& state, model::AppType app, std::string_view id);

// The whole switch with its locks, refusals and "[SWITCH]" log line. Throws AppError.
SwitchResult switch_provider(const ProviderServiceState& state, model::AppType app, std::string_view id);

// The direct (unrouted) switch of one application with its listing, without locks. Throws AppError.
SwitchResult switch_provider_inner(const ProviderServiceState& state, model::AppType app, std::string_view id,
                                   const database::LoadedRows<model::Provider>& listing);

// Antigravity's switch as the switch command runs it: under the "agy" switch lock, the Antigravity switch
// (the route rebound when routed). Throws AppError.
SwitchResult switch_agy_provider_locked(const ProviderServiceState& state, std::string_view id);

// The Copilot switch: the official card refused ("copilot.switch.unsupported"), the provider checked and
// its entry written into providers.json with the row saved as managed. Throws AppError.
SwitchResult copilot_switch_provider(const ProviderServiceState& state, std::string_view id);

// Writes the provider's entry into Copilot's providers.json (atomically, under the file-operation lock),
// then saves the row; the file is put back when the save fails. Throws AppError.
SwitchResult apply_copilot_provider_live(const ProviderServiceState& state, const model::Provider& provider);

}  // namespace vellmar::services::provider
