// The commands whose bodies live in the application layer itself: the start-up status slots and the
// cancel of a partner desktop-app download.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/app.h"

namespace vellmar::app {

// The partner desktop-app installer's download state: 0 idle, 1 downloading, 2 cancel requested.
std::atomic<std::uint8_t>& desktop_download_state();

void register_app_commands(App& app);

}  // namespace vellmar::app
