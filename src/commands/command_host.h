// What the command groups reach of the running application: the dispatcher they register with, the
// async runtime, the core state, the MCP connectivity checks and the commands the application answers
// itself. The application implements it, so the
// commands never include the application layer.
#pragma once

#include <memory>

#include "commands/app_state.h"
#include "commands/dispatcher.h"

namespace vellmar::runtime {
class Runtime;
}
namespace vellmar::services::mcp {
class ConnectivityChecks;
}

namespace vellmar::commands {

class CommandHost {
 public:
  virtual ~CommandHost() = default;
  virtual Dispatcher& dispatcher() = 0;
  virtual runtime::Runtime& runtime() = 0;
  // The core state; none in a reduced start (a database newer than the program).
  virtual std::shared_ptr<AppState> app_state() const = 0;
  // The MCP connectivity-check batches; they run on the runtime and are drained before it goes.
  virtual services::mcp::ConnectivityChecks& connectivity_checks() = 0;
  // Registers the commands whose bodies live in the application itself (by name, as every group does).
  virtual void register_own_commands(Dispatcher& dispatcher) = 0;
};

}  // namespace vellmar::commands
