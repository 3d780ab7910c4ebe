#include "services/direct/direct_support.h"

#include "model/app_type.h"

namespace vellmar::services::direct {

LiveStackMembers resolve_live_stack_members(const database::Database& db, std::string_view app_id,
                                            const mode::StackState& route, const model::Provider& provider) {
  LiveStackMembers out;
  try {
    const model::AppType app = model::app_type_from_str(app_id);
    out.members_ = mode::resolve_stack_route(db, app, route, provider.id_);
  } catch (const AppError& e) {
    out.members_.clear();
    out.error_ = e.display();
  }
  return out;
}

}  // namespace vellmar::services::direct
