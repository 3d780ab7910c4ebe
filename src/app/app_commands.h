// The commands whose bodies live in the application layer itself: the start-up status slots and the
// cancel of a partner desktop-app download. App::register_own_commands registers them; every command is
// registered through commands::register_all.
#pragma once

#include <atomic>
#include <cstdint>

namespace vellmar::app {

// The partner desktop-app installer's download state: 0 idle, 1 downloading, 2 cancel requested.
std::atomic<std::uint8_t>& desktop_download_state();

}  // namespace vellmar::app
