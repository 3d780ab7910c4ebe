// Claude Code's MCP entries: the servers enabled for Claude Code stand under "mcpServers" of its user
// file "~/.claude.json". Writing or removing one server rewrites the whole object (every entry in Claude
// Code's form); the import takes the entries found there into the legacy configuration record. Each write
// holds the file's lock (`live::file_ops_lock_for`) from its read to its write, so writes on several
// threads each start from the one before.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "model/legacy_config.h"
#include "core/json.h"

namespace vellmar::tools {

// Claude Code's configuration directory or "~/.claude.json" can be looked at.
bool claude_config_present();
// The file's text; none when it does not exist. AppError Io with the path.
std::optional<std::string> read_claude_json_text();
// The entries of "mcpServers" (empty when the file, an object root or an object "mcpServers" is missing).
json::object read_claude_mcp_map();

// Both do nothing when Claude Code is absent. Throws AppError; a "mcpServers" that is neither an object nor
// null fails with AppError Config and the file stays as it was.
void sync_server_to_claude(std::string_view id, const json::value& definition);
void remove_server_from_claude(std::string_view id);

// The number of servers added or newly enabled for Claude Code. Invalid entries are skipped with a
// warning. Throws AppError McpValidation "解析 ~/.claude.json 失败: {}" for a file that is not JSON.
std::size_t import_mcp_from_claude(model::MultiAppConfig& target);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& claude_mcp_writer();

}  // namespace vellmar::tools
