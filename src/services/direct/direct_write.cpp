#include "services/direct/direct_write.h"

#include "mode/publish.h"

namespace vellmar::services::direct {

std::vector<std::string> run_direct_live_write(const database::Database& db, std::string_view app_id,
                                               const std::vector<live::LiveFileEdit>& edits,
                                               std::optional<std::string_view> switch_id) {
  // The caller may already hold the application's switch lock; the operation lock comes after it.
  const mode::AppLiveContext context = mode::load_app_live_state(db, app_id);
  mode::PendingTarget target;
  if (switch_id) target.pointer_ = std::string(*switch_id);
  return context.execute(switch_id ? "switch" : "apply", edits, target);
}

}  // namespace vellmar::services::direct
