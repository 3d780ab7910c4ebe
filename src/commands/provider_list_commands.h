// The provider commands that read one application's providers: the list, the current provider and the
// rows that cannot be decoded. Each parses "app" first and runs on the blocking pool.
#pragma once

namespace vellmar::commands {

class CommandHost;

void register_provider_list_commands(CommandHost& app);

}  // namespace vellmar::commands
