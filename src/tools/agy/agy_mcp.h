// Antigravity's MCP entries: the "mcpServers" object of "mcp_config.json" in home + ".gemini" + "config".
//
// Antigravity takes servers over standard input/output and streamable HTTP; server-sent-event servers are
// refused. A server turned off for Antigravity stays in the file marked "disabled": true; only a delete
// takes the entry out. Every write rewrites the whole document, two-space indented, no final line end.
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

enum class AgyMcpMode { Upsert = 0, Disable = 1, Remove = 2 };

// The keys of an entry that a write replaces as a whole ("cwd" is not among them).
inline constexpr std::array<std::string_view, 6> AGY_MCP_OWNED_KEYS = {"command", "args", "env",
                                                                       "url",     "headers", "type"};

// home + ".gemini" + "config" (not Antigravity's own configuration folder, ".gemini/antigravity").
std::filesystem::path get_agy_user_config_dir();
// "mcp_config.json" in `get_agy_user_config_dir`.
std::filesystem::path get_agy_mcp_path();

// The one lock of every write of Antigravity's MCP file.
live::FileOpsLock& agy_mcp_lock();

// A copy in the definition form: "serverUrl" becomes "url" (unless "url" is there) and goes; "streamable-http"
// becomes "http"; a missing "type" is "http" with a "url", else "stdio" with a "command". A non-object is
// returned as it is.
json::value normalize_agy_mcp_entry(const json::value& entry);
// The normalized entry restricted to AGY_MCP_OWNED_KEYS: what two entries are compared by.
json::value owned_agy_mcp_entry(const json::value& entry);

// The document; {"mcpServers": {}} for a missing or blank file. Throws AppError Io (unreadable file) or
// Config "Invalid Antigravity MCP JSON" / "Invalid Antigravity mcpServers object".
json::value read_agy_mcp_config(const std::filesystem::path& path);

// Upsert writes the entry from `definition` (required) with "disabled": false, keeping the entry's keys that are
// not owned; Disable marks an existing entry "disabled": true; Remove takes it out. The file is written in
// every mode, also when nothing changed. The caller holds `agy_mcp_lock()` (or its own guard).
void upsert_agy_mcp_server(const std::filesystem::path& path, std::string_view id, AgyMcpMode mode, SpecRef definition);

// The per-application write: under the lock, Upsert with a definition, Disable without one. No rollback.
void sync_agy_mcp_server(std::string_view id, SpecRef definition);

// The locked guarded edit of Antigravity's MCP file: takes the lock, resolves the path and runs `edit`
// (given the path) as the guarded write with `continuation` after it, holding the lock across both. A
// failing continuation puts the file back.
void agy_mcp_edit(const std::function<void(const std::filesystem::path&)>& edit, const Continuation& continuation);

// Antigravity's node of the upsert, toggle and delete chains: `upsert_agy_mcp_server` as the guarded edit.
void agy_mcp_chain_step(std::string_view id, AgyMcpMode mode, SpecRef definition, const Continuation& continuation);

// Imports the file's entries into the database; the number of servers created. Entries that are
// unreadable rows, invalid or in conflict with a stored server are skipped, and then the call fails with
// AppError InvalidInput "Imported {} Antigravity MCP servers; skipped ...", keeping what it saved.
std::size_t import_agy_mcp_servers(const database::Database& db);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& agy_mcp_writer();

}  // namespace vellmar::tools
