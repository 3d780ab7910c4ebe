// OpenCode's MCP entries: the "mcp" object of OpenCode's configuration ("opencode.jsonc" or
// "opencode.json"), edited as a comment-preserving document.
//
// A local server is {"type": "local", "command": [command, ...args], "environment"?, "enabled": true}, a
// remote one (HTTP or SSE) {"type": "remote", "url"?, "headers"?, "enabled": true}. Nothing else of the definition
// is carried over, and everything else in the file stays as it was.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/json.h"

namespace vellmar::model {
struct MultiAppConfig;
}  // namespace vellmar::model

namespace vellmar::tools {

// Whether OpenCode's configuration directory exists. AppError Io when that cannot be told.
bool opencode_config_present();

// The whole configuration as a plain value (the default document's value for a missing file).
json::value read_opencode_config();
json::value read_opencode_config_at(const std::filesystem::path& path);
// A copy of the root's "mcp" object; empty when it is absent or not an object.
json::object read_opencode_mcp_object();

// The entry for a definition. AppError McpValidation "MCP definition must be a JSON object" or "Unknown MCP type: {}".
json::value build_opencode_mcp_entry(const json::value& definition);
// The definition of an entry. AppError McpValidation "OpenCode MCP definition must be a JSON object" or
// "Unknown OpenCode MCP type: {}".
json::value opencode_entry_to_spec(const json::value& entry);

// Writes the server's entry; nothing when OpenCode is absent.
void sync_server_to_opencode(std::string_view id, const json::value& definition);
// Takes the server's entry out; nothing when OpenCode is absent.
void remove_server_from_opencode(std::string_view id);
// Takes "mcp".<id> out under the OpenCode configuration lock; writes only when the text changes.
void remove_opencode_mcp_entry(std::string_view id);

// Adds the entries of "mcp" to the servers of `config`; the number added or newly enabled for OpenCode.
// Bad entries are logged and skipped; only an unreadable configuration is an error.
std::size_t import_mcp_from_opencode(model::MultiAppConfig& config);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& opencode_mcp_writer();

}  // namespace vellmar::tools
