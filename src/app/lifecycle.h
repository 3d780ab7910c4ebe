// The application's lifecycle hooks: second launch, page load, close requests, run events and the exit
// clean-up that points routed tools back at direct configuration before the process goes away.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"

namespace vellmar::app {

// Wires the hooks below into the app's windows and run events.
void install_lifecycle(App& app);

// Runs one window operation whose failure changes nothing for the caller: a failure is logged with the
// [Window] tag and the operation's name, and goes no further.
void try_window(const char* what, const std::function<void()>& op);

void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);
// `finished`: the load has ended (only those count).
void on_page_load(App& app, const std::string& label, const std::string& url, bool finished = true);
// A close request of a window; answers true when the close is prevented.
bool on_window_close_requested(App& app, const std::string& label);
void on_run_event(App& app, RunEvent& event);

void exit_cleanup(App& app);
void remove_tray_icon_on_exit(App& app);
void save_window_state_before_exit(App& app);
void checkpoint_wal_on_restart(App& app);

// Un-minimises, shows, fits and focuses the main window and announces the visibility change.
void show_main_window(App& app);
// Hides the main window to the tray.
void hide_main_window_to_tray(App& app);

inline constexpr const char* visibility_event = "main-window-visibility-changed";

}  // namespace vellmar::app
