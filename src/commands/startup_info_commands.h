// Quick looks at what the tools' own files hold now and at what start-up collected: the provider ids of
// OpenCode's and ZCode's live files, the import of ZCode's live providers, Claude Desktop's default model
// routes and the routed applications start-up could not re-attach. They answer on the dispatcher's thread.
#pragma once

namespace vellmar::commands {

class CommandHost;

void register_startup_info_commands(CommandHost& app);

}  // namespace vellmar::commands
