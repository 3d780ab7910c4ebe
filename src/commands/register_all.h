// The one registration point of the commands: every command group registers its handlers here, each by
// the name its row in the command table gives.
#pragma once

namespace vellmar::commands {

class CommandHost;

// Registers every command group with the host's dispatcher, the host's own commands included. Call once.
void register_all(CommandHost& host);

}  // namespace vellmar::commands
