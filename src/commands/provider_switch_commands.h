// The provider switch command of the web UI: makes one stored provider current and answers what else
// happened (warnings, the routing outcome, the Codex history split). Runs on the blocking pool.
#pragma once

namespace vellmar::commands {

class CommandHost;

void register_provider_switch_commands(CommandHost& app);

}  // namespace vellmar::commands
