// The steps the switch, the add, update and editor paths share to make a provider live in a switch-mode
// tool (Claude Code, Gemini CLI, Codex, Grok Build), the routing guard that serialises an operation on a
// locally routable application, the test for an unfinished journaled write, the step that puts the
// database back after a failed live write, the routed clients' refresh after a save, the re-apply of an
// edited Codex provider and the MCP re-projection after a switch.
//
// Operation labels: "switch" when the write makes a provider current (its id is recorded as current
// when the journaled operation commits), "apply" when files are rewritten and the current provider stays.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mode/state.h"
#include "mode/switch_lock.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "services/provider/provider_state.h"

namespace vellmar::services::provider {

inline constexpr std::string_view LIVE_OP_SWITCH = "switch";
inline constexpr std::string_view LIVE_OP_APPLY = "apply";

// The routing guard. An application with local routing: its switch lock, taken blocking, then the settled
// check ("mode.unsettled", the lock released before the error leaves). Any other application: no guard,
// no lock. Never on a runtime thread.
std::optional<mode::SwitchLock::Guard> lock_and_settle_app(const ProviderServiceState& state, model::AppType app);

// The application's mode record says route mode; always false without local routing.
bool is_app_routed(model::AppType app);

// The commit record of a live operation: it makes `provider_id` current when given, changes nothing
// otherwise.
mode::PendingTarget live_operation_for_provider(std::optional<std::string> provider_id);

// The live-state journal holds an unfinished operation of the application; a read error counts as false.
bool has_pending_live_operation(std::string_view app_id);

// Closes a live write that followed a database save. `write_error` null: true. Otherwise, unless the
// journal still holds the unfinished operation (it completes the write itself), puts the database back:
// `backup` saved again, or the row `provider_id` deleted when there is none (a failure only logs
// "恢复 {app} 供应商 '{id}' 失败: {error}"); then the write's error is thrown, in every case.
bool finish_provider_live_write(const ProviderServiceState& state, model::AppType app, std::string_view provider_id,
                                const model::Provider* backup, std::exception_ptr write_error);

// Runs `save` (its error passes), then refreshes the routed clients for `provider` through the route
// handling; its failure text becomes AppError Message. Without route handling the refresh fails only for
// a routed application.
void refresh_routed_clients_after_save(const ProviderServiceState& state, model::AppType app,
                                       const model::Provider& provider, const std::function<void()>& save);

// The update path of a Codex provider: saves `edited`; when it is current or Codex is routed also makes
// the change live (routed: the route refresh; direct: the Codex write labelled "apply", checked before the
// save). A failed live step saves `previous` back unless the journal holds the operation; a failed restore
// is AppError Message "更新 Codex 供应商失败: {write error}; 恢复供应商数据同时失败: {restore error}".
bool codex_reapply_edited_provider(const ProviderServiceState& state, const model::Provider& edited,
                                   const model::Provider* previous, bool is_current);

// Claude Code: the official card's sign-in hand-over (when the state has one), then the settings merge of
// `provider` over what `previous` left, as "switch" making `switch_id` current, or "apply" without one.
void claude_apply_provider_live(const ProviderServiceState& state, const model::Provider* previous,
                                const model::Provider& provider, std::optional<std::string_view> switch_id);

// Gemini CLI: the provider's live target written as "switch", making the provider current.
void gemini_apply_provider_live(const ProviderServiceState& state, const model::Provider& provider);

// Codex: plan, render and run the Codex write as `label` with `context` as its commit record.
void codex_apply_provider_live(const ProviderServiceState& state, std::string_view label, const model::Provider* previous,
                               const model::Provider& provider, const mode::PendingTarget& context);

// Grok Build: the projection, the sign-in hand-over (when the state has the xAI sign-in manager) and the
// journaled write as `label`, making `switch_id` current when given.
void grokbuild_apply_provider_live(const ProviderServiceState& state, std::string_view label,
                                   const model::Provider* previous, const model::Provider& provider,
                                   std::optional<std::string_view> switch_id);

// Projects every stored MCP server into the application. Throws the projection's AppError.
void sync_mcp_after_switch(const ProviderServiceState& state, model::AppType app);

}  // namespace vellmar::services::provider
