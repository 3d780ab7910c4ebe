// Importing DeepSeek Harness's MCP servers: the MCP client plugin entries of its profiles become stored
// servers. The import is silent about what it passes over (entries without a string server name, with a
// transport other than "stdio" or "streamable-http", with an invalid definition, or differing from the stored
// server of the same id); only an id whose stored row cannot be read is logged.
#pragma once

#include <cstddef>
#include <optional>

#include "core/json.h"
#include "formats/yaml_doc.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::tools {

// The connection keys an imported entry and a stored server are compared by.
inline constexpr std::string_view DSH_MCP_COMPARED_KEYS[] = {"type", "command", "args", "env",
                                                             "cwd",  "url",     "headers"};

// The definition an entry imports as: its "config" as JSON without "transport" and "serverName", with "type"
// "stdio" (transport "stdio") or "http" (transport "streamable-http"). None for any other transport or a
// config that has no JSON object form.
std::optional<json::value> dsh_mcp_entry_spec(const formats::yaml::Value& entry);

// Saves the profiles' servers: new ids with only the DeepSeek Harness flag (off when the entry is
// "disabled": true); a stored server equal on the compared keys keeps its definition and takes that flag.
// Answers the number of servers created. Database and profile read errors, and a failed save, are thrown;
// servers saved before stay saved.
std::size_t import_dsh_mcp_servers(const database::Database& db);

}  // namespace vellmar::tools
