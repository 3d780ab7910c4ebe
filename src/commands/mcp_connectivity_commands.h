// The two commands of the connectivity checks: `start_mcp_connectivity_checks` (reads the stored servers
// on the blocking pool, starts a batch and answers its id) and `cancel_mcp_connectivity_checks`.
#pragma once

namespace vellmar::commands {

class CommandHost;

void register_mcp_connectivity_commands(CommandHost& app);

}  // namespace vellmar::commands
