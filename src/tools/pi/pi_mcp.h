// Pi's MCP file: "mcp.json" in the Pi agent directory, servers as entries of "mcpServers". The program
// owns the seven connection keys of an entry and its "enabled" key; a new entry also takes the definition's seed
// keys ("timeout", "description", ...) once, after which they are the user's. Every other key of the entry
// and of the file stays as it was. A server turned off for Pi is parked with "enabled": false rather than
// removed.
//
// Pi treats names that differ only by '-' and '_' as the same server, so such names are refused.
//
// Lock: the Pi MCP lock serialises sync, clean-up, chain steps and import; `write_pi_mcp_entry` runs under
// its caller's hold.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "live/file_lock.h"
#include "tools/mcp_chain_step.h"
#include "model/mcp_server.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::tools {

enum class PiMcpMode { Upsert = 0, Disable = 1, Remove = 2 };

// "mcp.json" in the Pi agent directory; none when that directory does not exist as a directory (Pi is not
// installed). The agent directory's own error passes.
std::optional<std::filesystem::path> get_pi_mcp_path();

live::FileOpsLock& pi_mcp_lock();

// The document at `path`; a missing file is {"mcpServers": {}}. A read failure is AppError Io for the
// path; text that is not JSON is Config "Invalid Pi MCP JSON"; a root that is not an object or an
// "mcpServers" that is not an object is Config "Invalid Pi mcpServers object".
json::value read_pi_mcp_config(const std::filesystem::path& path);

// Non-empty, and only ASCII letters, digits, '_' and '-'.
bool is_valid_pi_mcp_server_name(std::string_view name);
// Not equal, but equal once every '-' is read as '_'.
bool pi_names_differ_only_by_separators(std::string_view a, std::string_view b);

// The definition check of every MCP writer, then SSE is refused (McpValidation). Answers a copy of the definition
// with only the owned keys, in the definition's order.
json::value validate_pi_mcp_spec(const json::value& definition);
// The name rule (McpValidation "Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：{name}"), then
// `validate_pi_mcp_spec`.
json::value validate_pi_mcp_server_name(std::string_view name, const json::value& definition);

// McpValidation "Pi 把只差 - 和 _ 的服务器名视为同一个：{name} 与已有的 {id} 冲突" for the first stored
// server, in stored order, that is enabled for Pi and whose id differs from `name` only by '-' and '_'.
void check_pi_name_collision(std::string_view name, const std::vector<model::McpServer>& stored);

// Upsert writes the entry from `definition` with "enabled": true (name rules and definition checks first); Disable
// sets an existing object entry's "enabled" to false; Remove deletes the entry. Disable and Remove of an
// absent entry write nothing. Any failure leaves the file as it was. The caller holds the Pi MCP lock.
void write_pi_mcp_entry(const std::filesystem::path& path, std::string_view id, PiMcpMode mode, SpecRef definition);

// The per-application target for "pi": under the Pi MCP lock, upserts (definition given) or disables (nullptr)
// the entry. Without Pi installed a given definition is still checked, and nothing is written.
void sync_pi_mcp_server(std::string_view id, SpecRef definition);

// After a server not enabled for Pi was deleted: under the Pi MCP lock, removes its entry only when it is
// an object with "enabled" exactly false and still the same configuration as `deleted_spec`.
void delete_pi_mcp_server(std::string_view id, const json::value& deleted_spec);

// The Pi node of the MCP chains, under the Pi MCP lock. In Upsert mode the stored servers are checked for a
// name that Pi would take for this one before anything is touched. Without Pi installed, an upserted
// server is still checked and only the continuation runs; otherwise the entry is written under a guarded
// edit and a failing continuation puts the file back.
void pi_mcp_chain_step(const database::Database& db, std::string_view id, PiMcpMode mode, SpecRef definition,
                       const Continuation& continuation);
// The same node without the stored-server check: for callers that ran `check_pi_name_collision`
// themselves (the file's own names are always checked).
void pi_mcp_chain_step(std::string_view id, PiMcpMode mode, SpecRef definition, const Continuation& continuation);

// Imports the entries of the agent directory's "mcp.json" (a missing file imports nothing) into the
// database, under the Pi MCP lock. Answers the number created, or AppError InvalidInput "Imported {} Pi MCP
// servers; skipped {}. Native configurations were preserved." when entries were skipped; the servers saved
// before stay saved. The file is never written.
std::size_t import_pi_mcp_servers(const database::Database& db);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& pi_mcp_writer();

}  // namespace vellmar::tools
