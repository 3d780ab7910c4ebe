// The process entry: `vellmar [--headless] [--port N]`, `vellmar invoke COMMAND [JSON]`, `vellmar --version`.
#pragma once

namespace vellmar::app {

// Answers the process exit code: 0 after every user exit, 1 when the start was ended (a start-up dialog's
// Exit, a data directory that cannot be used), 2 for bad arguments, 101 when the compiled-in context
// cannot be built. A restart replaces the process and does not return.
int run_application(int argc, char** argv);

}  // namespace vellmar::app
