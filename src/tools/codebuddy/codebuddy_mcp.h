// CodeBuddy's MCP entries: the "mcpServers" object of its MCP file (".mcp.json", "mcp.json" or
// ".codebuddy.json"), beside CodeBuddy's own "disabledMcpServers" list.
//
// The file is edited through the layout-preserving JSON document, so everything the program does not
// change keeps its text; a file that is not plain JSON (comments, trailing commas) is read for import but
// never rewritten.
//
// CodeBuddy's MCP lock is not taken over after a fault: once a writer failed unexpectedly while holding
// it, every later CodeBuddy MCP write fails with "poisoned lock: another task failed inside" instead of
// editing a file whose state nobody checked.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "tools/mcp_chain_step.h"

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct McpServer;
}

namespace vellmar::tools {

// A process-wide lock that stays unusable after a holder failed unexpectedly (an exception other than
// AppError/LivePatchError went through it).
class UnrecoverableLock {
 public:
  UnrecoverableLock() = default;
  UnrecoverableLock(const UnrecoverableLock&) = delete;
  UnrecoverableLock& operator=(const UnrecoverableLock&) = delete;
  bool poisoned() const;

 private:
  friend void with_unrecoverable_lock(UnrecoverableLock& lock, const std::function<void()>& fn);
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // read and written only while `mutex_` is held
};

// Runs `fn` holding the lock; AppError Message "poisoned lock: another task failed inside" (and `fn` does
// not run) when the lock is poisoned.
void with_unrecoverable_lock(UnrecoverableLock& lock, const std::function<void()>& fn);

UnrecoverableLock& codebuddy_mcp_lock();

// A copy whose "type" is in the program's spelling ("streamablehttp", "streamable-http", "streamable_http"
// in any ASCII case -> "http"; guessed from "command"/"url" when absent). Nothing is removed.
json::value normalize_codebuddy_mcp_entry(const json::value& entry);
// The normalised entry reduced to the connection keys: the form two definitions are compared in.
json::value canonical_codebuddy_mcp_spec(const json::value& definition);
// AppError Config "Invalid CodeBuddy MCP configuration (mcpServers must be an object): {path}" unless the
// root is an object whose "mcpServers" is absent, null or an object.
void check_codebuddy_mcp_servers_object(const json::value& root, const std::filesystem::path& path);
// The file's text without leading byte-order marks; empty when the file is missing; AppError Io otherwise.
std::string read_codebuddy_mcp_text(const std::filesystem::path& path);

// Writes the server's entry (definition given) or removes it (none) in the file at `path`. Writes nothing when
// the text would not change.
void apply_codebuddy_mcp_change(const std::filesystem::path& path, std::string_view id, SpecRef definition);
// The same on CodeBuddy's current MCP file, under CodeBuddy's lock.
void sync_codebuddy_mcp_server(std::string_view id, SpecRef definition);

// CodeBuddy's step in an MCP write: under CodeBuddy's lock, a guarded write of the entry (definition given) or
// its removal (none) with `continuation` inside it; a failing continuation puts the file back.
void codebuddy_mcp_chain_step(std::string_view id, SpecRef definition, const Continuation& continuation);
// The same step under a given lock (CodeBuddy's own in the function above).
void codebuddy_mcp_chain_step_under(UnrecoverableLock& lock, std::string_view id, SpecRef definition,
                                    const Continuation& continuation);

// The step as the upsert chain runs it: with the definition when the server is enabled for CodeBuddy, without
// (removal) when it was and is no longer.
void save_mcp_server_with_codebuddy_sync(std::string_view id, SpecRef definition, const Continuation& continuation);
// The step as the delete chain runs it: removal.
void delete_mcp_server_with_codebuddy_sync(std::string_view id, const Continuation& continuation);
// Switches CodeBuddy on (`definition` given, `enabled` true) or off for one server: the entry, then the row's
// flag. The updated row, or nothing when no row has the id.
std::optional<model::McpServer> toggle_codebuddy_mcp_with_sync(const database::Database& db, std::string_view id,
                                                               SpecRef definition, bool enabled);

// Imports CodeBuddy's servers (switched off for the ids in "disabledMcpServers"); answers the number of
// servers created. Skipped entries make it fail afterwards with AppError InvalidInput, the created servers
// staying saved. Comments and trailing commas are accepted here.
std::size_t import_codebuddy_mcp_servers(const database::Database& db);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& codebuddy_mcp_writer();

}  // namespace vellmar::tools
