// Hermes's MCP entries: the top-level mapping "mcp_servers" of Hermes's "config.yaml".
//
// An entry is written from a server's connection settings ("command", "args", "env" for a local server;
// "url", "headers" for a remote one; "enabled": true) and merged with the entry already there: Hermes's own
// keys ("enabled", "timeout", "connect_timeout", "tools", "sampling", "roots", "auth") keep their values, so
// a server the user switched off in Hermes stays off. Only the "mcp_servers" section of the file changes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/json.h"
#include "formats/yaml_value.h"

namespace vellmar::model {
struct MultiAppConfig;
}  // namespace vellmar::model

namespace vellmar::tools {

// The keys of an entry that belong to Hermes and survive a rewrite, in the order they are kept.
inline constexpr std::array<std::string_view, 7> HERMES_OWN_KEYS = {"enabled", "timeout", "connect_timeout", "tools",
                                                                   "sampling", "roots",  "auth"};

// Whether Hermes's configuration directory can be looked at (false on any error).
bool hermes_config_present();

// The entry for a definition. AppError McpValidation "MCP definition must be a JSON object" or "Unknown MCP type: {}".
json::value build_hermes_mcp_entry(const json::value& definition);

// Builds the entry and writes it. Called only when Hermes is present.
void sync_server_to_hermes(std::string_view id, const json::value& definition);
// Merges `entry` with the entry stored under `id` (the definition decides only the transport) and writes the
// "mcp_servers" section, under the Hermes configuration lock. A stored entry that cannot be converted to
// JSON stops the write (AppError Config) with nothing written.
void write_hermes_mcp_entry(std::string_view id, const json::value& entry, const json::value& definition);
// Takes `id` out of "mcp_servers" and writes the section in every case (an empty mapping included).
void remove_server_from_hermes(std::string_view id);

// A copy of the "mcp_servers" mapping; an empty mapping when the section is absent or not a mapping.
formats::YamlValue read_hermes_mcp_servers();
// The definition of a converted entry. AppError McpValidation "Hermes MCP definition must be a JSON object" or
// "Hermes MCP server '{}' has neither 'command' nor 'url' field".
json::value hermes_entry_to_spec(std::string_view id, const json::value& entry);

// Adds the entries of "mcp_servers" to the servers of `config` (a new server, or the Hermes flag set on the
// server of the same id); the number added or newly enabled. Bad entries are logged and skipped; only an
// unreadable configuration is an error.
std::size_t import_mcp_from_hermes(model::MultiAppConfig& config);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& hermes_mcp_writer();

}  // namespace vellmar::tools
