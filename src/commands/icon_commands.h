// The custom icon library commands of the web UI: list, add, rename and delete "My Icons" entries. All run
// on the blocking pool.
#pragma once

namespace vellmar::commands {

class CommandHost;

void register_icon_commands(CommandHost& app);

}  // namespace vellmar::commands
