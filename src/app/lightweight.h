// Lightweight mode: the main window (and its web view) is destroyed while the application keeps running
// in the tray, and rebuilt from its configuration entry when it is needed again. The choice is stored in
// the settings for the next start.
#pragma once

#include <optional>
#include <string>

#include "app/app.h"

namespace vellmar::app {

// None on success, else the failure text.
std::optional<std::string> enter_lightweight_mode(App& app);
std::optional<std::string> exit_lightweight_mode(App& app);
// Stores the choice; a failure is logged and the mode change stands.
void persist_lightweight_mode(App& app, bool enabled);
// In lightweight mode, destroys the idle tray panel later, from the event loop.
void schedule_tray_panel_release(App& app);
// Shows and focuses the panel when a show was pending (at most once per request).
void finish_pending_panel_show(App& app, const std::string& panel_label);

}  // namespace vellmar::app
