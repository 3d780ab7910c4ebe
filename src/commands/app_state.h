// The core state every command reaches, created by the start-up sequence. In a reduced start (a database
// newer than the program) it does not exist, and every consumer copes with its absence.
#pragma once

#include <utility>

#include "database/database.h"

namespace vellmar::app {

struct AppState {
  explicit AppState(database::Database database) : db(std::move(database)) {}

  // The shared database handle.
  database::Database db;
  // The proxy service, the sync service and the Codex and xAI sign-in managers join here as their areas
  // land.
};

}  // namespace vellmar::app
