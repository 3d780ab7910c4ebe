// The commands that read a tool's live configuration or take a provider out of it without a switch.
#pragma once

namespace vellmar::commands {

class CommandHost;

void register_live_config_commands(CommandHost& app);

}  // namespace vellmar::commands
