#include "mode/publish.h"

#include "database/dao/providers.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "core/paths.h"
#include "model/app_type.h"
#include "mode/revisions.h"
#include "settings/settings_store.h"

#include <utility>

namespace vellmar::mode {

void publish_live_target(const database::Database& db, const std::filesystem::path& dir, std::string_view app_id,
                         const PendingTarget& target) {
  if (target.pointer_) {
    model::AppType app = model::app_type_from_str(app_id);
    settings::set_current_provider_setting(app, *target.pointer_);
    database::ProviderTable(db).set_current_provider(app, *target.pointer_);
  }
  if (!target.state_ && !target.written_ && !target.stack_) return;

  bool changed = false;
  apply_pending_target(dir, app_id, target, changed);
  if (changed) {
    if (auto app = model::app_type_from_id(app_id)) bump_app_revision(*app);
  }

  if (target.state_) sync_takeover_flag(db, app_id, target.state_->mode_ == Mode::Proxy);
}

void sync_takeover_flag(const database::Database& db, std::string_view app_id, bool wanted) {
  std::optional<model::AppType> app = model::app_type_from_id(app_id);
  if (!app || !model::app_capabilities(*app).takeover) return;
  database::ProxyConfigTable table(db);
  database::AppProxyConfig config = table.load_proxy_config_for_app(app_id);
  if (config.enabled != wanted) table.set_proxy_takeover_flags(app_id, wanted, config.auto_failover_enabled);
}

PublishStep publish_step(const database::Database& db, std::filesystem::path dir, std::string app_id) {
  return [db, dir = std::move(dir), app_id = std::move(app_id)](const PendingTarget& target) {
    publish_live_target(db, dir, app_id, target);
  };
}

AppLiveContext load_app_live_state(const database::Database& db, std::string_view app_id) {
  std::filesystem::path dir = paths::app_data_dir();
  AppOperationGuard lock = lock_app_operation(app_id);
  PublishStep commit = publish_step(db, dir, std::string(app_id));
  recover_before_write(dir, lock, commit);
  return AppLiveContext{std::move(dir), std::move(lock), std::move(commit)};
}

std::vector<std::string> AppLiveContext::execute(std::string_view op, const std::vector<LiveFileEdit>& edits,
                                                 const PendingTarget& commit) const {
  return execute_live_operation(live_dir_, lock_, op, edits, commit, commit_).written_;
}

}  // namespace vellmar::mode
