#include "services/direct/claude_official_reapply.h"

#include <exception>

#include "core/atomic_write.h"
#include "database/current_provider_setting.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "mode/current.h"
#include "mode/switch_lock.h"
#include "services/direct/claude_live.h"
#include "settings/tool_dirs.h"

namespace vellmar::services::direct {

std::optional<std::string> claude_official_login_command(const database::Database& db) {
  try {
    const mode::SwitchLock::Guard lock = mode::SwitchLock::acquire("claude");
    if (mode::is_routed(model::AppType::Claude, mode::current_mode_for_app(model::AppType::Claude))) return std::nullopt;
    const std::optional<std::string> id = database::get_effective_current_provider(db, model::AppType::Claude);
    if (!id) return std::nullopt;
    const std::optional<model::Provider> provider =
        database::ProviderTable(db).get_provider_by_id(*id, model::AppType::Claude);
    if (!provider || !provider->is_official()) return std::nullopt;
    (void)claude_apply_provider_live(db, &*provider, *provider, std::nullopt);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

bool tool_runs_in_wsl(std::string_view app_id) {
  try {
    const std::optional<std::filesystem::path> dir =
        settings::tool_dirs::get_config_dir_override(model::app_type_from_str(app_id));
    return dir && fs::is_wsl_path(*dir);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vellmar::services::direct
