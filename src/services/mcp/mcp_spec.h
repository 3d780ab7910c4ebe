// What every MCP writer and importer shares about a server's connection settings: their check, the
// transport type the writers choose an entry form by, and the working set of an importer that compares a
// tool's entries with the stored servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "database/dao/rows.h"
#include "model/mcp_server.h"

namespace vellmar::services::mcp {

// Throws AppError::McpValidation when the settings are not an object, name an unknown "type" (a type that
// is absent or not a string means stdio), or lack the non-blank "command" (stdio) or "url" (http, sse)
// their transport needs. Nothing else is checked.
void validate_mcp_server_spec(const json::value& spec);

// The transport the writers use: a string "type" other than "stdio" as it is; else "stdio" with a
// non-blank "command"; else "http" with a non-blank "url"; else "stdio".
std::string_view effective_mcp_server_type(const json::value& spec);

// The stored servers an importer compares with: the readable ones in stored order, and the ids of the
// rows that could not be read (an import never overwrites those).
struct McpImportBase {
  std::vector<model::McpServer> servers;
  std::vector<std::string> unreadable_ids;

  bool is_unreadable(std::string_view id) const;
};

McpImportBase collect_unreadable_mcp_ids(database::LoadedRows<model::McpServer> loaded);

// Removes the stored server of exactly this id and gives it; none when there is none (or it was taken).
std::optional<model::McpServer> take_stored_mcp_server(McpImportBase& base, std::string_view id);

// "Imported {count} {tool} MCP servers; skipped {notes}. Native configurations were preserved." as
// AppError::InvalidInput, the notes joined by "; ".
AppError import_skipped_error(std::size_t count, std::string_view tool, const std::vector<std::string>& notes);

}  // namespace vellmar::services::mcp
