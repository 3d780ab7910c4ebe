// ZCode's MCP servers: entries of "mcp"."servers" in ZCode's CLI "config.json", each the server's definition with
// ZCode's own "enabled" switch. The file is shared with ZCode's provider writers, so every write takes
// ZCode's process mutex and then its cross-process lock directory (tools/zcode_config.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "tools/mcp_chain_step.h"

namespace vellmar::model {
struct MultiAppConfig;
}  // namespace vellmar::model

namespace vellmar::tools {

// Whether ZCode is installed: the ZCode directory's metadata can be read.
bool zcode_config_present();

// A copy of the definition with "enabled" set to true (in place when present, else last). A definition that is not an
// object is AppError McpValidation "MCP 服务器连接定义必须为 JSON 对象".
json::value build_zcode_mcp_entry(const json::value& definition);

// The CLI configuration ({} when missing) and its "mcp"."servers" object ({} when any level is missing or
// of another kind).
json::value read_zcode_cli_config();
json::object read_zcode_mcp_servers();

// Under both ZCode locks: sets or removes "mcp"."servers"[id]. The folder is created first (AppError Io).
void sync_zcode_mcp_server(std::string_view id, json::value entry);
void remove_zcode_mcp_server(std::string_view id);

// Under both ZCode locks, a guarded edit of the CLI configuration: the entry is set (or removed when none),
// then the continuation runs; a failing continuation puts the file back.
void zcode_mcp_guarded_step(std::string_view id, const std::optional<json::value>& entry,
                            const Continuation& continuation);

// The ZCode node of the MCP chains. When ZCode is not installed only the continuation runs. Otherwise the
// entry is built from the definition (or removed when nullptr; a bad definition fails before anything is written) and
// `zcode_mcp_guarded_step` runs with the continuation.
void zcode_mcp_chain_step(std::string_view id, SpecRef definition, const Continuation& continuation);

// Merges ZCode's servers into the import's working map: new ids become servers with only the ZCode flag
// (from the entry's "enabled", true unless false); a stored server keeps its definition, loses an "enabled" member
// of it and takes the ZCode flag from the entry. Entries whose definition is invalid are logged and left out.
// Answers the number of servers created or changed.
std::size_t import_zcode_mcp_servers(model::MultiAppConfig& config);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& zcode_mcp_writer();

}  // namespace vellmar::tools
