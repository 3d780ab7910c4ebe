#include "mcp/mcp_import_base.h"

#include <algorithm>

namespace vellmar::mcp {

bool McpImportBase::is_unreadable(std::string_view id) const {
  return std::find(unreadable_ids.begin(), unreadable_ids.end(), id) != unreadable_ids.end();
}

McpImportBase collect_unreadable_mcp_ids(database::LoadedRows<model::McpServer> rows) {
  McpImportBase base;
  base.servers = std::move(rows.rows).take_values();
  for (auto& row : rows.unreadable) base.unreadable_ids.push_back(std::move(row.id_));
  return base;
}

std::optional<model::McpServer> take_stored_mcp_server(McpImportBase& base, std::string_view id) {
  auto it = std::find_if(base.servers.begin(), base.servers.end(), [&](const auto& s) { return s.id_ == id; });
  if (it == base.servers.end()) return std::nullopt;
  model::McpServer server = std::move(*it);
  base.servers.erase(it);
  return server;
}

}  // namespace vellmar::mcp
