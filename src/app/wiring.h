// Where the areas built separately are connected to each other at start-up: every service the program
// builds, handed its collaborators, in one place.
#pragma once

#include "app/app.h"
#include "app/setup.h"

namespace vellmar::app {

// Builds the services of one run on the stored settings: sets the settings-backed hooks of the
// application and answers the start-up's services for run_setup_sequence, among them the database's
// (safety snapshots, backup settings), which the opened handle keeps, and the background tasks'. Call
// once, before it.
StartupServices wire_application(App& app);

}  // namespace vellmar::app
