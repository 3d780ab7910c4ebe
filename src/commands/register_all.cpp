#include "commands/register_all.h"

#include "commands/codex_client_commands.h"
#include "commands/command_host.h"
#include "commands/icon_commands.h"
#include "commands/live_config_commands.h"
#include "commands/mcp_commands.h"
#include "commands/mcp_connectivity_commands.h"
#include "commands/provider_list_commands.h"
#include "commands/provider_switch_commands.h"
#include "commands/startup_info_commands.h"

namespace vellmar::commands {

void register_all(CommandHost& host) {
  host.register_own_commands(host.dispatcher());
  register_mcp_commands(host);
  register_mcp_connectivity_commands(host);
  register_codex_client_commands(host);
  register_provider_list_commands(host);
  register_provider_switch_commands(host);
  register_icon_commands(host);
  register_startup_info_commands(host);
  register_live_config_commands(host);
}

}  // namespace vellmar::commands
