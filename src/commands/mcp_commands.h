// The MCP server commands of the web UI: list, list unreadable rows, upsert, delete, toggle one
// application, resync applications and import from the tools. Each decodes its arguments, calls the MCP
// service and answers the JSON form of the result (or the error's display text).
#pragma once

namespace vellmar::commands {

class CommandHost;

void register_mcp_commands(CommandHost& app);

}  // namespace vellmar::commands
