// The MCP servers table `mcp_servers` (operations declared on `Database` in database.h): one row per
// `McpServer`, its connection settings and tags as compact JSON text and one flag column per application.
#pragma once

#include <optional>
#include <string_view>

#include "model/app_type.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "model/mcp_server.h"

namespace vellmar::database {

// The flag column of `app`, from the tool table; none for claude-desktop and openclaw.
std::optional<std::string_view> mcp_enabled_column(app::AppType app);

// The context that names a server in conversion messages: "MCP 服务器 {id}".
std::string mcp_context(std::string_view id);

}  // namespace vellmar::database
