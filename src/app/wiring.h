// Where the areas built separately are connected to each other at start-up: every hook and service
// installation of the program, in one place.
#pragma once

#include "app/app.h"

namespace vellmar::app {

// Installs the settings-backed hooks of the application, the database's outside services (safety
// snapshots, backup settings), the background tasks' services and the start-up services. Call once,
// before run_setup_sequence.
void wire_application(App& app);

}  // namespace vellmar::app
