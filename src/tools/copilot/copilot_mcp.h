// The GitHub Copilot command line's MCP entries: its "mcp-config.json" (key "mcpServers") and our side file
// "copilot-mcp-options.json" in the data directory, where the Copilot-only settings of an entry ("tools",
// "timeout") wait while the server is switched off for Copilot.
//
// Every change runs under Copilot's MCP lock. The operations that also change the database row snapshot
// the side file, write "mcp-config.json" under a guarded write whose continuation is the database step,
// and put both files back when that step fails ("mcp-config.json" first, then the side file, whose
// earlier bytes are written back without a conflict check: only this module writes it, under the lock).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "live/file_lock.h"
#include "tools/mcp_chain_step.h"

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct McpServer;
}

namespace vellmar::tools {

// The Copilot configuration directory + "mcp-config.json".
std::filesystem::path get_copilot_mcp_config_path();
// The data directory + "copilot-mcp-options.json".
std::filesystem::path get_copilot_mcp_options_path();
// Serialises every change of the two files above.
live::FileOpsLock& copilot_mcp_lock();

// A Copilot CLI JSON file: nothing when it does not exist; {} when blank; strict JSON, else JSON5.
// AppError: Io (read failure), Config "Invalid Copilot CLI JSON {path}: {JSON5 message}",
// Config "Copilot CLI {path} must be a JSON object".
std::optional<json::value> read_lenient_json_file(const std::filesystem::path& path);
// The root object of "mcp-config.json"; {"mcpServers": {}} when the file is missing; AppError Config
// "Invalid GitHub Copilot CLI mcpServers object" when "mcpServers" is present but not an object.
json::object read_copilot_mcp_config(const std::filesystem::path& path);
// The side file: id -> parked options; empty when missing; AppError Io, or Config "Invalid GitHub Copilot
// CLI MCP options file {path}" when it is not a JSON object.
json::object read_copilot_mcp_options(const std::filesystem::path& path);
// Creates the parent directories and writes the two-space pretty form (no final line feed) atomically.
void write_json_pretty(const std::filesystem::path& path, const json::value& value);

// A copy without "tools" and "timeout", with "type" in the program's spelling ("streamableHttp" and
// "streamable-http" -> "http", "local" -> "stdio"; guessed from "url"/"command" when absent).
json::value normalize_copilot_mcp_entry(const json::value& entry);
// The normalised entry reduced to the connection keys: the form two definitions are compared in.
json::value canonical_copilot_mcp_spec(const json::value& definition);

struct CopilotMcpChange {
  enum class Kind { Write, Disable, Delete };
  Kind kind = Kind::Disable;
  json::value definition;  // Write only

  static CopilotMcpChange write(json::value definition) { return {Kind::Write, std::move(definition)}; }
  static CopilotMcpChange disable() { return {Kind::Disable, nullptr}; }
  static CopilotMcpChange remove() { return {Kind::Delete, nullptr}; }
  // Write with the definition, Disable without one.
  static CopilotMcpChange from_definition(SpecRef definition) { return definition ? write(*definition) : disable(); }
};

// Applies one change to the two files. The side file (when it changed) is written first; "mcp-config.json"
// is always written, also when nothing in it changed.
void apply_copilot_mcp_change(const std::filesystem::path& config_path, const std::filesystem::path& options_path,
                              std::string_view id, const CopilotMcpChange& change);

// Writes (definition given) or disables (none) one server, under the lock, restoring the side file on failure.
void sync_copilot_mcp_server(std::string_view id, SpecRef definition);

// The guarded write of "mcp-config.json" (Write with `definition`, Disable without) whose continuation runs under
// Copilot's lock; a failing continuation restores "mcp-config.json" and the side file.
void copilot_mcp_chain_step(std::string_view id, SpecRef definition, const Continuation& continuation);

// Writes the server's entry when it is enabled for Copilot, else disables it, then saves the row.
void save_mcp_server_with_copilot_sync(const database::Database& db, const model::McpServer& server);
// Switches Copilot on (`definition` given, `enabled` true) or off for one server: the entry, then the row's flag.
// The updated row, or nothing when no row has the id.
std::optional<model::McpServer> toggle_copilot_mcp_with_sync(const database::Database& db, std::string_view id,
                                                             SpecRef definition, bool enabled);
// Removes the entry and its parked options, then deletes the row.
void delete_mcp_server_with_copilot_sync(const database::Database& db, std::string_view id);
// For a server not enabled for Copilot: drops its parked options (leaving "mcp-config.json" alone), then
// deletes the row.
void remove_copilot_mcp_server(const database::Database& db, std::string_view id);

// Imports the servers of "mcp-config.json" (switched off for those listed in the Copilot "settings.json"
// "disabledMcpServers"); answers the number of servers created. Skipped entries make it fail afterwards
// with AppError InvalidInput, the created servers staying saved.
std::size_t import_copilot_mcp_servers(const database::Database& db);

class McpWriter;
class McpRowWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& copilot_mcp_writer();
// The writer of the chains' terminal step: the row and Copilot CLI's file together.
const McpRowWriter& copilot_mcp_row_writer();

}  // namespace vellmar::tools
