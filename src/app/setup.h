// The start-up sequence: runs once on the main thread after the application object is built and before
// the event loop starts. Its dialogs block that thread.
#pragma once

#include <optional>

#include "app/app.h"

namespace vellmar::app {

// Answers an exit code when the start must end (1: the user chose Exit in a start-up dialog), none to go on.
std::optional<int> run_setup_sequence(App& app);

}  // namespace vellmar::app
