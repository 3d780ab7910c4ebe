#include "services/direct/agy_live.h"

#include "core/error.h"
#include "model/provider.h"
#include "services/direct/direct_write.h"
#include "tools/agy/agy_gateway.h"
#include "tools/agy/agy_live.h"

namespace vellmar::services::direct {

std::vector<std::string> agy_apply_provider_live(const database::Database& db, const model::Provider* previous,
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

}  // namespace vellmar::services::direct
