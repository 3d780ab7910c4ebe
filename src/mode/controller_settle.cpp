// The controller's steps that go through the journal of live operations: settling an application,
// taking its switch lock with the settle check, and publishing a mode record.
#include "mode/controller.h"

#include <spdlog/spdlog.h>

#include <exception>

#include "core/error.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "mode/operation.h"
#include "mode/publish.h"
#include "settings/settings_store.h"

namespace vellmar::mode {

using model::AppType;

void ensure_mode_settled(const database::Database& db, AppType app) {
  const std::string id(model::as_str(app));
  const std::filesystem::path dir = paths::app_data_dir();
  std::string failure;
  try {
    // Lock order: the caller holds the switch lock; the live-operation lock here; the live-state lock
    // inside the journal's reads and writes.
    AppOperationGuard guard = lock_app_operation(id);
    // Any outcome (nothing pending, discarded, rolled forward, abandoned) counts as settled.
    (void)recover_pending_operation(dir, guard, publish_step(db, dir, id));
    return;
  } catch (const AppError& e) {
    failure = e.display();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  throw AppError::localized(
      "mode.unsettled", id + " 上一次写配置文件的操作没做完，现在也补不完：" + failure + "。本次什么都没做，请排查后重试",
      "The previous write to " + id + "'s config files is unfinished and cannot be completed now: " + failure +
          ". Nothing was done; fix the cause and retry");
}

SwitchLock::Guard acquire_app_switch_lock(const database::Database& db, AppType app) {
  // Lock order: this switch lock first, then (inside the settle check) the live-operation lock, then the
  // live-state lock.
  SwitchLock::Guard guard = SwitchLock::acquire(model::as_str(app));
  ensure_mode_settled(db, app);  // on error the guard is dropped on the way out, releasing the key
  return guard;
}

void run_app_mode_operation(const database::Database& db, AppType app, const PendingTarget& target) {
  publish_live_target(db, paths::app_data_dir(), model::as_str(app), target);
}

void migrate_claude_desktop_mapping_card(const database::Database& db, ModeState mode, std::string_view card_id) {
  mode.attached_ = true;
  mode.mode_ = Mode::Proxy;
  mode.proxy_route_ = std::string(card_id);
  run_app_mode_operation(db, AppType::ClaudeDesktop, pending_target_for_state(std::move(mode)));
  database::ProviderTable(db).ensure_official_provider(CLAUDE_DESKTOP_OFFICIAL_ID, AppType::ClaudeDesktop);
  settings::set_current_provider_setting(AppType::ClaudeDesktop, std::string(CLAUDE_DESKTOP_OFFICIAL_ID));
  spdlog::info("Claude Desktop 旧版映射卡 {} 迁移为路由模式：路由到这张卡，直连指针改为官方", card_id);
}

}  // namespace vellmar::mode
