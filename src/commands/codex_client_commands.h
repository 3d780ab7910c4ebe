// The Codex client commands of the web UI: acknowledge the stale-client notice, and restart Codex's
// app-server daemon. Both run on the blocking pool.
#pragma once

namespace vellmar::commands {

class CommandHost;

void register_codex_client_commands(CommandHost& app);

}  // namespace vellmar::commands
