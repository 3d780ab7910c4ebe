#include "services/direct/agy_live.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "mode/controller.h"
#include "mode/current.h"
#include "model/provider.h"
#include "services/direct/direct_write.h"
#include "tools/agy/agy_gateway.h"
#include "tools/agy/agy_live.h"

namespace vellmar::services::direct {

std::vector<std::string> apply_agy_direct(const database::Database& db, const model::Provider* previous,
                                                 const model::Provider& target,
                                                 std::optional<std::string_view> switch_id) {
  tools::AgyGatewayProjection next =
      tools::build_agy_live_settings(target.settings_config_, tools::is_agy_official_provider(target));
  std::optional<tools::AgyGatewayProjection> before;
  if (previous) {
    try {
      before = tools::build_agy_live_settings(previous->settings_config_, tools::is_agy_official_provider(*previous));
    } catch (const AppError&) {
      // settings that no longer check out own nothing of the file
    }
  }
  return run_direct_live_write(db, "agy", {tools::agy_live_file_edit(before, std::move(next))}, switch_id);
}

void switch_agy_provider(const database::Database& db, AgySignIn* sign_in, std::string_view provider_id,
                         const AgyRouteRefresh& refresh_route) {
  const database::ProviderTable table(db);
  std::optional<model::Provider> target = table.get_provider_by_id(provider_id, model::AppType::Agy);
  if (!target) throw AppError::message(fmt::format("供应商 {} 不存在", provider_id));
  (void)tools::build_agy_live_settings(target->settings_config_, tools::is_agy_official_provider(*target));

  mode::ensure_mode_settled(db, model::AppType::Agy);
  if (mode::is_routed(model::AppType::Agy, mode::current_mode_for_app(model::AppType::Agy))) {
    if (tools::is_agy_official_provider(*target)) {
      throw AppError::localized("switch.official_blocked_by_proxy",
                                "路由模式下不能切换到官方供应商，使用代理访问官方 API 可能导致账号被封禁。请先退出路由模式，或选择第三方供应商。",
                                "Cannot switch to an official provider in routing mode. Using a proxy with official APIs "
                                "may cause account bans.");
    }
    const std::optional<std::string> routed = mode::route_provider_id(db, model::AppType::Agy);
    spdlog::info("[SWITCH] agy 路由模式：路由 {} → {}", routed.value_or("（无）"), provider_id);
    std::optional<std::string> failure = refresh_route ? refresh_route(provider_id) : std::nullopt;
    if (failure) throw AppError::message(fmt::format("切换路由失败: {}", *failure));
    return;
  }

  if (sign_in) sign_in->switch_to_provider_account(*target);
  std::optional<model::Provider> previous;
  const std::optional<std::string> current = database::get_effective_current_provider(db, model::AppType::Agy);
  if (current && *current != provider_id) {
    try {
      previous = table.get_provider_by_id(*current, model::AppType::Agy);
    } catch (const AppError& e) {
      spdlog::warn("读取 Antigravity 当前供应商失败，按没有上一家处理: {}", e.what());
    }
  }
  spdlog::info("[SWITCH] agy 直连：{} → {}，写 config.json", previous ? previous->id_ : std::string("（无）"), provider_id);
  (void)apply_agy_direct(db, previous ? &*previous : &*target, *target, provider_id);
}

}  // namespace vellmar::services::direct
