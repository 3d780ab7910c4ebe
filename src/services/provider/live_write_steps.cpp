#include "services/provider/live_write_steps.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>
#include <variant>

#include "core/error.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "mode/controller.h"
#include "mode/current.h"
#include "services/direct/claude_live.h"
#include "services/direct/claude_official_login.h"
#include "services/direct/codex_direct_plan.h"
#include "services/direct/codex_direct_write.h"
#include "services/direct/codex_switch.h"
#include "services/direct/gemini_live.h"
#include "services/direct/grokbuild_live.h"
#include "services/direct/grokbuild_login.h"
#include "services/mcp/mcp_service.h"
#include "services/provider/route_rebind.h"
#include "tools/gemini/gemini_live.h"

namespace vellmar::services::provider {

namespace {

using model::AppType;

// Stands in for the Codex account manager when none is wired: a provider bound to an account fails.
class LwsNoCodexAccounts final : public direct::CodexOAuthAccounts {
 public:
  json::value fetch_managed_codex_login(const std::string&) override { throw unavailable(); }
  direct::CodexAdoption adopt_codex_live_credentials(const std::string&) override { throw unavailable(); }

 private:
  static AppError unavailable() { return AppError::message("Codex OAuth 账号管理不可用，无法写入绑定账号的供应商"); }
};

// The Codex write computed without running it: every refusal of the plan and the render, nothing written.
void lws_codex_preflight(const ProviderServiceState& state, const model::Provider* previous,
                         const model::Provider& provider) {
  LwsNoCodexAccounts none;
  direct::CodexWriteTarget target;
  target.provider_ = provider;
  const direct::CodexDirectPlan plan =
      direct::codex_direct_plan_for_provider(state.codex_accounts ? *state.codex_accounts : none, previous, target);
  (void)direct::write_codex_direct(state.db, previous, target, plan, direct::codex_write_settings());
}

void lws_refresh_route(const ProviderServiceState& state, AppType app, const model::Provider& provider) {
  std::optional<std::string> failure;
  if (state.routes) failure = state.routes->refresh_route_after_provider_save(app, provider);
  else if (is_app_routed(app)) failure = std::string(ROUTE_HANDLING_UNAVAILABLE);
  if (failure) throw AppError::message(*failure);
}

}  // namespace

std::optional<mode::SwitchLock::Guard> lock_and_settle_app(const ProviderServiceState& state, AppType app) {
  if (!model::app_capabilities(app).local_routing) return std::nullopt;
  return mode::acquire_app_switch_lock(state.db, app);
}

bool is_app_routed(AppType app) { return mode::is_routed(app, mode::current_mode_for_app(app)); }

mode::PendingTarget live_operation_for_provider(std::optional<std::string> provider_id) {
  mode::PendingTarget target;
  target.pointer_ = std::move(provider_id);
  return target;
}

bool has_pending_live_operation(std::string_view app_id) {
  try {
    return mode::read_live_operation_state(paths::app_data_dir(), app_id).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

bool finish_provider_live_write(const ProviderServiceState& state, AppType app, std::string_view provider_id,
                                const model::Provider* backup, std::exception_ptr write_error) {
  if (!write_error) return true;
  if (!has_pending_live_operation(model::as_str(app))) {
    try {
      const database::ProviderTable table(state.db);
      if (backup) table.save_provider(app, *backup);
      else table.delete_provider(app, provider_id);
    } catch (const std::exception& e) {
      spdlog::warn("恢复 {} 供应商 '{}' 失败: {}", model::as_str(app), provider_id, e.what());
    }
  }
  std::rethrow_exception(write_error);
}

void refresh_routed_clients_after_save(const ProviderServiceState& state, AppType app, const model::Provider& provider,
                                       const std::function<void()>& save) {
  save();
  lws_refresh_route(state, app, provider);
}

bool codex_reapply_edited_provider(const ProviderServiceState& state, const model::Provider& edited,
                                   const model::Provider* previous, bool is_current) {
  const bool routed = mode::is_routed(AppType::Codex, mode::current_mode_for_app(AppType::Codex));
  const database::ProviderTable table(state.db);
  if (!is_current && !routed) {
    table.save_provider(AppType::Codex, edited);
    return true;
  }
  if (!routed) lws_codex_preflight(state, previous, edited);
  table.save_provider(AppType::Codex, edited);
  try {
    if (routed) lws_refresh_route(state, AppType::Codex, edited);
    else codex_apply_provider_live(state, LIVE_OP_APPLY, previous, edited, live_operation_for_provider(std::nullopt));
  } catch (const std::exception& write) {
    if (previous && !has_pending_live_operation("codex")) {
      try {
        table.save_provider(AppType::Codex, *previous);
      } catch (const std::exception& restore) {
        throw AppError::message(fmt::format("更新 Codex 供应商失败: {}; 恢复供应商数据同时失败: {}", write.what(), restore.what()));
      }
    }
    throw;
  }
  return true;
}

void claude_apply_provider_live(const ProviderServiceState& state, const model::Provider* previous,
                                const model::Provider& provider, std::optional<std::string_view> switch_id) {
  direct::ClaudeLoginSwitch done = direct::ClaudeLoginSwitchNone{};
  if (state.claude_login) done = state.claude_login->switch_login(provider);
  try {
    (void)direct::claude_apply_provider_live(state.db, previous, provider, switch_id);
  } catch (...) {
    if (state.claude_login) state.claude_login->finish(done, false);
    throw;
  }
  if (state.claude_login) state.claude_login->finish(done, true);
}

void gemini_apply_provider_live(const ProviderServiceState& state, const model::Provider& provider) {
  const tools::GeminiLiveTarget target = tools::gemini_provider_live_target(provider);
  (void)direct::switch_gemini_direct(state.db, target, provider.id_);
}

void codex_apply_provider_live(const ProviderServiceState& state, std::string_view label, const model::Provider* previous,
                               const model::Provider& provider, const mode::PendingTarget& context) {
  std::optional<std::string_view> switch_id;
  if (label == LIVE_OP_SWITCH && context.pointer_) switch_id = *context.pointer_;
  (void)direct::codex_apply_provider_live(state.db, state.codex_accounts, previous, provider, switch_id);
}

void grokbuild_apply_provider_live(const ProviderServiceState& state, std::string_view label,
                                   const model::Provider* previous, const model::Provider& provider,
                                   std::optional<std::string_view> switch_id) {
  std::optional<direct::PreparedGrokLogin> login;
  if (state.xai) login = direct::prepare_grok_login(state.xai, provider);
  if (label != LIVE_OP_SWITCH) switch_id.reset();
  (void)direct::grokbuild_apply_provider_live(state.db, previous, provider, switch_id, login);
}

void sync_mcp_after_switch(const ProviderServiceState& state, AppType app) {
  if (state.mcp) {
    state.mcp->sync_all_servers_to_app(app);
    return;
  }
  const mcp::McpService service(state.db);
  service.sync_all_servers_to_app(app);
}

}  // namespace vellmar::services::provider
