// The order in which the managed applications are listed (tray menu and pages).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/app_type.h"

namespace vellmar::app {

// Completes the user's stored order ("appOrder", possibly partial, stale or hand-edited) to all eighteen
// applications: known ids keep their order (unknown ids and repeats are dropped), and each missing
// application goes right after its nearest predecessor in the fixed order that is already placed, or to the
// front when none is.
std::vector<model::AppType> resolve_app_order(const std::optional<std::vector<std::string>>& stored);

}  // namespace vellmar::app
