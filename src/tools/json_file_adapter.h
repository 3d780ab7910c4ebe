// Kimi Code and VoziRid Code keep their MCP servers in a plain JSON file, `mcp.json`, whose root object
// maps server ids to entries under "mcpServers". One adapter serves both tools; a static descriptor per
// tool gives its file, its lock, its application flag, its names in messages and whether it spells the
// transport "transport" instead of "type".
//
// The program owns the keys "command", "args", "env", "url", "headers" and "type" of an entry (and
// "transport" for a tool that uses it) and rewrites them; every other key of the entry and of the file
// stays. Objects keep their member order: a replaced key keeps its place, a new key goes last, and a
// removed key's place is taken by the object's last key. The file is written pretty-printed with a
// two-space indent and no final newline.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "model/app_type.h"
#include "core/json.h"
#include "live/file_lock.h"
#include "live/guarded_edit.h"
#include "tools/mcp_chain_step.h"
#include "model/mcp_server.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::tools {

struct JsonFileMcpAdapter {
  std::string_view name;          // the tool's name in error messages
  std::string_view display_name;  // the tool's name in the import summary
  std::filesystem::path (*path)();  // where the tool's mcp.json lies; cannot fail
  live::FileOpsLock& lock;        // serialises this tool's MCP file operations
  model::AppType app;               // the application whose McpApps flag the entries set
  bool uses_transport_key;        // entries spell the transport "transport" and carry no "type"
};

extern const JsonFileMcpAdapter MCODE_MCP_ADAPTER;
extern const JsonFileMcpAdapter KIMI_CODE_MCP_ADAPTER;

// KIMI_CODE_HOME when set and not empty (taken as it is), else home + ".kimi-code". Kimi Code has no
// settings override.
std::filesystem::path kimi_code_home();
// VoziRid Code's data directory: the first of VOZIRID_DATA_DIR and VARUD_DATA_DIR that is valid UTF-8 and
// not blank (trimmed), else home + ".vozirid".
std::filesystem::path get_mcode_dir();
// mcp.json in Kimi Code's home directory.
std::filesystem::path get_kimi_mcp_path();
// mcp.json in VoziRid Code's data directory.
std::filesystem::path get_mcode_mcp_path();

// The file's JSON value; {"mcpServers": {}} when it does not exist. Throws AppError Io for a file that
// cannot be read or is not UTF-8, Config "Invalid {name} MCP JSON" for text that is not strict JSON (an
// empty file and a byte-order mark included), Config "Invalid {name} mcpServers object" for a root that
// is not an object or an "mcpServers" that is not one. "mcpServers" may be missing.
json::value read_json_file_mcp_config(const JsonFileMcpAdapter& adapter, const std::filesystem::path& path);

// The entry in the program's definition form: a tool's "transport" becomes "type", "streamable-http" becomes
// "http", and an object without "type" gets "http" (with "url") or "stdio" (with "command"). Never fails.
json::value normalize_json_file_mcp_entry(const JsonFileMcpAdapter& adapter, const json::value& entry);

// The normalized entry restricted to the keys the program owns; a non-object is returned as normalized.
json::value owned_json_file_mcp_entry(const JsonFileMcpAdapter& adapter, const json::value& entry);

// Upserts the entry of `id` from `definition` (marked "enabled": true, the entry's other keys kept) or, with no
// definition, removes it; then writes the whole file, also when nothing changed or the file did not exist.
// Takes no lock: the caller holds the adapter's. Throws AppError; on failure nothing is written.
void write_json_file_mcp_entry(const JsonFileMcpAdapter& adapter, const std::filesystem::path& path,
                               std::string_view id, SpecRef definition);

// The single write of the per-application sync and removal: under the adapter's lock, without snapshot
// or rollback.
void sync_json_file_mcp_entry(const JsonFileMcpAdapter& adapter, std::string_view id, SpecRef definition);

// The adapter's guarded edit: takes the adapter's lock, computes its path, writes the entry of `id` (as
// `write_json_file_mcp_entry`) and runs `continuation` while the lock is still held. A failing
// continuation puts the file back as it was and its error goes on. Returns the continuation's value.
template <typename Fn>
auto with_json_file_mcp_edit(const JsonFileMcpAdapter& adapter, std::string_view id, SpecRef definition,
                             Fn&& continuation) -> decltype(continuation()) {
  return live::with_file_ops_lock(adapter.lock, [&]() -> decltype(continuation()) {
    const std::filesystem::path path = adapter.path();
    return live::with_file_rollback(
        path, [&] { write_json_file_mcp_entry(adapter, path, id, definition); }, continuation);
  });
}

// The node of the two tools in the upsert and delete chains.
void json_file_mcp_chain_step(const JsonFileMcpAdapter& adapter, std::string_view id, SpecRef definition,
                              const Continuation& continuation);

// The node of the two tools in a toggle: the continuation is the flag update, whose server row (none when
// no row has the id) is the result.
std::optional<model::McpServer> json_file_mcp_toggle_step(
    const JsonFileMcpAdapter& adapter, std::string_view id, SpecRef definition,
    const std::function<std::optional<model::McpServer>()>& continuation);

// Imports the file's servers into the database without writing the file and without the adapter's lock.
// A new id is saved as a server enabled (or not, as the entry says) for the tool alone; an id whose stored
// server has the same owned keys gets the tool's flag set to the entry's; unreadable stored rows, invalid
// entries and conflicting ones are skipped. Returns the number of servers created; when anything was
// skipped, throws AppError::InvalidInput with the summary after saving what it could. A failed save ends
// the import with its error.
std::size_t import_json_file_mcp_servers(const JsonFileMcpAdapter& adapter, const database::Database& db);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& mcode_mcp_writer();
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& kimi_code_mcp_writer();

}  // namespace vellmar::tools
