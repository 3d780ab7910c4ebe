// The MCP servers table `mcp_servers` (`McpServerTable`): one row per
// `McpServer`, its connection settings and tags as compact JSON text and one flag column per application.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_type.h"
#include "database/dao/rows.h"
#include "model/mcp_server.h"

namespace vellmar::database {

class Database;

// The flag column of `app`, from the tool table; none for claude-desktop and openclaw.
std::optional<std::string_view> mcp_enabled_column(model::AppType app);

// The context that names a server in conversion messages: "MCP 服务器 {id}".
std::string mcp_context(std::string_view id);

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class McpServerTable {
 public:
  explicit McpServerTable(const Database& db) : db_(db) {}

  LoadedRows<model::McpServer> get_all_mcp_servers() const;
  std::optional<UnreadableRow> get_unreadable_mcp_server(std::string_view id) const;
  std::vector<std::string> get_mcp_server_ids_for_app(model::AppType app) const;
  void save_mcp_server(const model::McpServer& server) const;
  void delete_mcp_server(std::string_view id) const;
  std::optional<model::McpServer> set_mcp_server_app_enabled(std::string_view id, model::AppType app, bool enabled) const;

  bool is_mcp_servers_empty() const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
