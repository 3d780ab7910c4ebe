// The connection settings of an MCP server as every tool writer and importer reads them: their check,
// the transport a writer chooses an entry form by, and the working set of an importer that compares a
// tool's entries with the stored servers.
//
// Connection settings ("the spec") are the `server` member of an McpServer: normally an object with
// "type" ("stdio", "http" or "sse"; absent means stdio), "command", "args", "env", "url" and "headers".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "database/dao/rows.h"
#include "model/mcp_server.h"

namespace vellmar::mcp {

// Throws AppError::McpValidation when the spec is not an object, names an unknown transport, or lacks the
// non-blank "command" (stdio) or "url" (http, sse) its transport needs. Nothing else is checked.
void validate_mcp_server_spec(const json::value& spec);

// The transport a writer uses: a string "type" other than "stdio" as it is; else "stdio" for a non-blank
// "command", "http" for a non-blank "url", and "stdio" for anything else (a non-object included).
std::string_view effective_mcp_server_type(const json::value& spec);

// What an importer compares a tool's entries with: the readable stored servers by id, in stored order
// (a slot is emptied when its server is taken), and the ids of the stored rows that could not be read.
struct McpImportBase {
  database::OrderedMap<std::optional<model::McpServer>> servers;
  std::vector<std::string> unreadable_ids;

  bool is_unreadable(std::string_view id) const;
};

McpImportBase collect_unreadable_mcp_ids(database::LoadedRows<model::McpServer> loaded);

// Hands out the stored server of exactly that id once; none when there is none or it was taken before.
std::optional<model::McpServer> take_stored_mcp_server(McpImportBase& base, std::string_view id);

// Removes every string element equal to `text`; the other elements keep their order.
void remove_string_from_json_array(json::array& array, std::string_view text);

// "Imported {count} {tool} MCP servers; skipped {notes}. Native configurations were preserved." as
// AppError::InvalidInput, the notes joined by "; ".
AppError import_skipped_error(std::size_t count, std::string_view tool, const std::vector<std::string>& notes);

}  // namespace vellmar::mcp
