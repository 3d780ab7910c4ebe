#include "services/direct/agy_live.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "mode/controller.h"
#include "mode/current.h"
#include "mode/state.h"
#include "model/provider.h"
#include "services/direct/direct_write.h"
#include "tools/agy/agy_gateway.h"
#include "tools/agy/agy_live.h"

namespace vellmar::services::direct {

std::vector<std::string> apply_agy_direct(const database::Database& db, const model::Provider* previous,
                                          const model::Provider& target, std::optional<std::string_view> switch_id,
                                          const std::optional<tools::AgyConfigEdits>& edits) {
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
  std::optional<tools::AgyConfigEdits> user_edits;
  if (edits && !edits->edits_.empty()) user_edits = edits;
  return run_direct_live_write(db, "agy", {tools::agy_live_file_edit(before, std::move(next), std::move(user_edits))},
                               switch_id);
}

std::vector<std::string> apply_agy_edits(const database::Database& db, const std::optional<tools::AgyConfigEdits>& edits) {
  if (!edits || edits->edits_.empty()) return {};
  return run_direct_live_write(db, "agy", {tools::agy_config_edits_file_edit(*edits)}, std::nullopt);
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

std::optional<std::string> agy_provider_account_ref(const model::Provider& provider) {
  if (!tools::is_agy_official_provider(provider)) return std::nullopt;
  const json::object* settings = provider.settings_config_.if_object();
  const json::value* env = settings ? settings->if_contains("env") : nullptr;
  const json::object* env_obj = env ? env->if_object() : nullptr;
  const json::value* key = env_obj ? env_obj->if_contains("GEMINI_API_KEY") : nullptr;
  if (!key || !key->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(std::string_view(key->get_string()));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void update_agy_provider(const database::Database& db, AgySignIn* sign_in, model::Provider provider,
                         const std::optional<AgyEditorSaveInput>& editor_save, const AgyRouteRefresh& refresh_route) {
  std::optional<tools::AgyConfigEdits> edits;
  if (editor_save) {
    tools::AgyEditorSavePlan plan =
        tools::split_agy_editor_save(provider.settings_config_, editor_save->base_, editor_save->policy_);
    provider.settings_config_ = std::move(plan.settings_);
    edits = tools::AgyConfigEdits{std::move(plan.edits_), plan.policy_};
  } else {
    provider.settings_config_ = tools::strip_agy_live_config(provider.settings_config_);
  }
  (void)tools::build_agy_live_settings(provider.settings_config_, tools::is_agy_official_provider(provider));

  const database::ProviderTable table(db);
  const std::optional<model::Provider> stored = table.get_provider_by_id(provider.id_, model::AppType::Agy);
  const std::optional<std::string> account = agy_provider_account_ref(provider);
  const bool account_changed = stored ? account != agy_provider_account_ref(*stored) : account.has_value();
  const std::optional<std::string> current = database::get_effective_current_provider(db, model::AppType::Agy);
  const bool is_current = current && *current == provider.id_;
  mode::ensure_mode_settled(db, model::AppType::Agy);
  const bool routed = mode::is_routed(model::AppType::Agy, mode::current_mode_for_app(model::AppType::Agy));

  table.save_provider(model::AppType::Agy, provider);
  try {
    if (routed) {
      if (account_changed && is_current && sign_in) sign_in->switch_to_provider_account(provider);
      (void)apply_agy_edits(db, edits);
      if (std::optional<std::string> failure = refresh_route ? refresh_route(provider.id_) : std::nullopt) {
        throw AppError::message(*failure);
      }
    } else if (current && !is_current) {
      (void)apply_agy_edits(db, edits);
    } else {
      if (account_changed && sign_in) sign_in->switch_to_provider_account(provider);
      if (is_current) {
        (void)apply_agy_direct(db, stored ? &*stored : nullptr, provider, std::nullopt, edits);
      } else {
        (void)apply_agy_direct(db, nullptr, provider, provider.id_, edits);
      }
    }
  } catch (const AppError&) {
    // a journaled write still pending is completed at the next start, and with it the row it was made for
    if (!mode::read_live_operation_state(paths::app_data_dir(), "agy")) {
      if (stored) {
        table.save_provider(model::AppType::Agy, *stored);
      } else {
        table.delete_provider(model::AppType::Agy, provider.id_);
      }
    }
    throw;
  }
}

}  // namespace vellmar::services::direct
