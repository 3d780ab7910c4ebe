#include "services/direct/direct_write.h"

#include "core/paths.h"
#include "mode/operation.h"
#include "mode/publish.h"

namespace vellmar::services::direct {

std::vector<std::string> run_direct_live_write(const database::Database& db, std::string_view app_id,
                                               const std::vector<live::LiveFileEdit>& edits,
                                               std::optional<std::string_view> switch_id) {
  const std::filesystem::path dir = paths::app_data_dir();
  // The caller may already hold the application's switch lock; the operation lock comes after it.
  mode::AppOperationGuard guard = mode::lock_app_operation(app_id);
  const mode::PublishStep publish = mode::publish_step(db, dir, std::string(app_id));
  mode::recover_before_write(dir, guard, publish);

  mode::PendingTarget target;
  if (switch_id) target.pointer_ = std::string(*switch_id);
  const std::string_view op = switch_id ? "switch" : "apply";
  return mode::execute_live_operation(dir, guard, op, edits, target, publish).written_;
}

}  // namespace vellmar::services::direct
