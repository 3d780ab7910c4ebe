// WorkBuddy's MCP entries: the "mcpServers" object of "mcp.json" in WorkBuddy's configuration folder.
//
// WorkBuddy's entry form is the program's definition form, apart from some transport names of its own. Entries
// that WorkBuddy manages through its connectors ("managedBy": "connector") are never changed, removed or
// imported. Every write renders the whole document two-space indented with one final line feed.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/json.h"
#include "live/file_lock.h"
#include "tools/mcp_chain_step.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::tools {

// The members of an entry that a write owns; every other member ("description", "managedBy", timeouts, ...)
// stays.
inline constexpr std::array<std::string_view, 8> WORKBUDDY_MCP_OWNED_KEYS = {
    "type", "command", "args", "env", "cwd", "url", "headers", "disabled"};
// The transport members of an entry: what an imported definition keeps and two entries are compared by.
inline constexpr std::array<std::string_view, 7> WORKBUDDY_MCP_TRANSPORT_KEYS = {"type", "command", "args", "env",
                                                                                  "cwd",  "url",     "headers"};

// "mcp.json" in WorkBuddy's configuration folder.
std::filesystem::path get_workbuddy_mcp_path();

// The one lock of every write of WorkBuddy's MCP file.
live::FileOpsLock& workbuddy_mcp_lock();

// An object whose "managedBy" is the string "connector".
bool is_workbuddy_connector_entry(const json::value& entry);
// A copy whose "type" is the program's: "remote", "streamableHttp" and "streamable-http" become "http"; a
// missing (or non-string) type is "stdio" with a "command", else "http" with a "url". A non-object is
// returned as it is.
json::value normalize_workbuddy_mcp_entry(const json::value& entry);
// The normalized entry restricted to WORKBUDDY_MCP_TRANSPORT_KEYS, in that order.
json::value workbuddy_entry_to_spec(const json::value& entry);

// The document; {"mcpServers": {}} for a missing file or one holding only byte-order marks and white
// space. Throws AppError Io (unreadable file) or Config "Invalid WorkBuddy MCP JSON" / "Invalid WorkBuddy
// mcpServers object".
json::value read_workbuddy_mcp_json(const std::filesystem::path& path);

// With a definition: writes the entry (enabled, the program's type, WorkBuddy's other members kept). Without one:
// removes it; nothing is written when there is no such entry. A connector entry is refused either way with
// AppError InvalidInput "WorkBuddy MCP server '{}' is managed by a WorkBuddy connector". The caller holds
// `workbuddy_mcp_lock()` (or its own guard).
void upsert_workbuddy_mcp_server(const std::filesystem::path& path, std::string_view id, SpecRef definition);

// The locked guarded edit of WorkBuddy's MCP file: takes the lock, resolves the path and runs `edit` (given
// the path) as the guarded write with `continuation` after it, holding the lock across both. A failing
// continuation puts the file back.
void workbuddy_mcp_edit(const std::function<void(const std::filesystem::path&)>& edit, const Continuation& continuation);

// The per-application write: the guarded upsert (or removal without a definition) with nothing after it.
void sync_server_to_workbuddy(std::string_view id, SpecRef definition);

// WorkBuddy's node of the MCP chains: `upsert_workbuddy_mcp_server` as the guarded edit.
void workbuddy_mcp_chain_step(std::string_view id, SpecRef definition, const Continuation& continuation);

// Imports the file's entries (connector entries passed over) into the database; the number of servers
// created. Unreadable ids, invalid entries and conflicts with stored servers are skipped, and then the call
// fails with AppError InvalidInput "Imported {} WorkBuddy MCP servers; skipped ...", keeping what it saved.
std::size_t import_mcp_from_workbuddy(const database::Database& db);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& workbuddy_mcp_writer();

}  // namespace vellmar::tools
