// The working set of an MCP importer: the stored servers it compares a tool's entries with, and the ids
// of stored rows that could not be read (an import never overwrites such a row).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao/rows.h"
#include "model/mcp_server.h"

namespace vellmar::mcp {

struct McpImportBase {
  std::vector<model::McpServer> servers;  // stored order
  std::vector<std::string> unreadable_ids;

  bool is_unreadable(std::string_view id) const;
};

// Keeps the readable servers and only the ids of the unreadable rows.
McpImportBase collect_unreadable_mcp_ids(database::LoadedRows<model::McpServer> rows);

// Removes the server stored under exactly `id` and answers it; a second call for the same id gives none.
std::optional<model::McpServer> take_stored_mcp_server(McpImportBase& base, std::string_view id);

}  // namespace vellmar::mcp
