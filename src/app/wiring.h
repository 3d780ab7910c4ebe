// Where the areas built separately are connected to each other at start-up: every service the program
// builds, handed its collaborators, in one place.
#pragma once

#include "app/app.h"
#include "app/setup.h"

namespace vellmar::app {

// Builds the services of one run on the stored settings: sets the settings-backed hooks of the
// application and the database's outside services (safety snapshots, backup settings), and answers the
// start-up's services, the background tasks' among them, for run_setup_sequence. Call once, before it.
StartupServices wire_application(App& app);

}  // namespace vellmar::app
