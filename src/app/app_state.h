// The core state every command reaches, created by the start-up sequence. In a reduced start (a database
// newer than the program) it does not exist, and every consumer copes with its absence.
#pragma once

namespace vellmar::app {

struct AppState {
  // The database handle, the proxy service and the sign-in managers join here as their areas land.
};

}  // namespace vellmar::app
