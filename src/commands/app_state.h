// The core state every command reaches, created by the start-up sequence. In a reduced start (a database
// newer than the program) it does not exist, and every consumer copes with its absence.
#pragma once

#include <memory>
#include <utility>

#include "database/database.h"
#include "services/mcp/mcp_service.h"
#include "services/proxy/proxy_service.h"

namespace vellmar::commands {

struct AppState {
  // `claude_layer`: the Claude account service's shared-layer sync, handed to the MCP service (none while
  // that service is not wired).
  explicit AppState(database::Database database,
                    std::shared_ptr<services::mcp::ClaudeSharedLayerSync> claude_layer = nullptr)
      : db(std::move(database)), mcp(db, std::move(claude_layer)), proxy(db) {}

  // The shared database handle.
  database::Database db;
  // The MCP server list and its projection into the tools, on `db`.
  services::mcp::McpService mcp;
  // The local proxy's server slot, the desktop application's handle and the switch lock, on `db`.
  services::proxy::ProxyService proxy;
  // The sync service and the Codex and xAI sign-in managers join here as their areas land.
};

}  // namespace vellmar::commands
