#include "services/provider/provider_side_checks.h"

#include <filesystem>
#include <optional>
#include <string>

#include "core/atomic_write.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "live/guarded_edit.h"
#include "mode/state.h"
#include "tools/kimi/kimi_config.h"

namespace vellmar::services::provider {

bool provider_is_stack_member(model::AppType app, std::string_view provider_id) {
  if (!model::app_capabilities(app).stack) return false;
  const mode::StackState stack = mode::load_live_state_locked(paths::app_data_dir(), model::as_str(app));
  for (const std::string& member : stack.members_) {
    if (member == provider_id) return true;
  }
  return false;
}

void kimi_guarded_delete(const database::Database& db, std::string_view provider_id) {
  const std::filesystem::path target = fs::resolve_write_target(tools::get_kimi_config_path());
  live::guarded_file_edit(
      target, [&] { tools::sync_kimi_live_provider(target, provider_id, std::nullopt, false); },
      [&] { database::ProviderTable(db).delete_provider(model::AppType::Kimi, provider_id); });
}

}  // namespace vellmar::services::provider
