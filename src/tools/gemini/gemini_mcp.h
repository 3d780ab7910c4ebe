// Gemini CLI's MCP entries under "mcpServers" of its "settings.json". Gemini marks a streamable-HTTP
// server by "httpUrl", an SSE server by "url" and a stdio server by "command", and has one "timeout" in
// milliseconds where the program keeps a start-up and a tool time-out. Writing or removing one server
// converts and rewrites the whole object, holding the file's lock (`live::file_ops_lock_for`) from the
// read to the write.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "model/legacy_config.h"
#include "core/json.h"

namespace vellmar::tools {

// The Gemini CLI's configuration directory can be looked at.
bool gemini_config_present();
// The parsed file; an empty object when it does not exist. AppError Io / Json with the path.
json::value read_gemini_settings_json(const std::filesystem::path& path);
// The entries of "mcpServers" in the program's form (see `gemini_entry_to_spec`); empty when the file, an
// object root or an object "mcpServers" is missing.
json::object read_gemini_mcp_map();

// A definition in Gemini's entry form. Throws AppError McpValidation "MCP 服务器 '{}' 不是对象" /
// "MCP 服务器 '{}' server 字段不是对象".
json::value gemini_entry_from_spec(std::string_view id, const json::value& definition);
// An entry read back: "httpUrl" becomes "url" with "type" "http"; without "type", "stdio" for an entry
// with "command", "sse" for one with "url". Anything but an object is returned as it is.
json::value gemini_entry_to_spec(const json::value& entry);

// Replaces "mcpServers" with exactly these entries (id -> definition), converted; nothing is written when any
// entry fails, the root is not an object (AppError Config "~/.gemini/settings.json 根必须是对象") or an existing
// "mcpServers" is neither an object nor null (AppError Config "~/.gemini/settings.json 的 mcpServers 必须是对象").
// Takes no lock: the caller holds the file's lock across its read and this write.
void write_gemini_mcp_servers(const json::object& servers);

// Both do nothing when the Gemini CLI is absent. Throws AppError.
void sync_server_to_gemini(std::string_view id, const json::value& definition);
void remove_server_from_gemini(std::string_view id);

// The number of servers added or newly enabled for Gemini; invalid entries are skipped with a warning.
std::size_t import_mcp_from_gemini(model::MultiAppConfig& target);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& gemini_mcp_writer();

}  // namespace vellmar::tools
