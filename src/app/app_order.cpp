#include "app/app_order.h"

#include <algorithm>

namespace vellmar::app {

using model::AppType;
using model::all_app_types;
using model::app_type_count;
using model::app_type_from_id;

std::vector<AppType> resolve_app_order(const std::optional<std::vector<std::string>>& stored) {
  std::vector<AppType> result;
  result.reserve(app_type_count);
  auto placed = [&](AppType app) { return std::find(result.begin(), result.end(), app) != result.end(); };
  if (stored) {
    for (const std::string& id : *stored) {
      auto app = app_type_from_id(id);
      if (app && !placed(*app)) result.push_back(*app);
    }
  }
  for (std::size_t i = 0; i < all_app_types.size(); ++i) {
    AppType app = all_app_types[i];
    if (placed(app)) continue;
    auto at = result.begin();
    for (std::size_t j = i; j-- > 0;) {
      auto it = std::find(result.begin(), result.end(), all_app_types[j]);
      if (it != result.end()) {
        at = it + 1;
        break;
      }
    }
    result.insert(at, app);
  }
  return result;
}

}  // namespace vellmar::app
