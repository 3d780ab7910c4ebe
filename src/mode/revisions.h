// Per-application revision counters: each application's counter goes up whenever a published live
// operation changes its route or its attachment to the proxy, so a reader that cached what an application
// was pointed at can tell that it must look again. One set for the process; the counters only grow.
#pragma once

#include <cstdint>

#include "model/app_type.h"

namespace vellmar::mode {

void bump_app_revision(model::AppType app);
std::uint64_t app_revision(model::AppType app);

}  // namespace vellmar::mode
