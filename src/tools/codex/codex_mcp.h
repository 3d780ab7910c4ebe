// Codex's MCP entries: one sub-table per server id in the table "mcp_servers" of its "config.toml".
// Writes go through the format-preserving TOML editor, so comments, other tables and key order of the
// user's file stay as they were; only the server's entry (and the wrong form "[mcp.servers]") changes.
// A write or removal holds the file's lock (`live::file_ops_lock_for`) from the read to the write. The
// import reads the same file plainly. The entry form is shared with Grok Build (tools/toml_mcp_entry.h).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/legacy_config.h"
#include "core/json.h"
#include "formats/toml_edit.h"
#include "tools/toml_mcp_entry.h"
#include "model/mcp_server.h"

namespace vellmar::tools {

// Codex's configuration directory can be looked at.
bool codex_config_present();

// Both do nothing when Codex is absent. The write fails with AppError McpValidation
// "解析 config.toml 失败: {}" on a file that is not TOML (left as it was); the remove then only warns.
void sync_server_to_codex(std::string_view id, const json::value& definition);
void remove_server_from_codex(std::string_view id);

// Imports "[mcp.servers]" and "[mcp_servers]" of config.toml; the number of servers added or newly
// enabled for Codex. Invalid entries and unknown transports are skipped with a warning.
std::size_t import_mcp_from_codex(model::MultiAppConfig& target);
std::size_t import_codex_server_table(model::MultiAppConfig& target, const formats::TomlTable& table);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& codex_mcp_writer();

}  // namespace vellmar::tools
