// One server into one application, and out of it again: the single switch on the application through
// which every per-application MCP write goes (resyncs, and the applications outside the write chains).
//
// Claude Code, Codex, Gemini CLI, Grok Build, OpenCode and Hermes (the simple applications) are written only
// here, one file at a time, without rollback. Their writers plug into `simple_mcp_writer`. The chain
// applications come through here only for resyncs; their upserts, deletes and toggles run as write chains
// (mcp/chains.h). Claude Desktop and OpenClaw take no MCP servers: both operations log their skip and
// succeed.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "model/app_type.h"
#include "core/json.h"
#include "model/mcp_server.h"

namespace vellmar::app {
struct MultiAppConfig;
}

namespace vellmar::services::mcp {

// The applications written after the database, one after another, in this order.
inline constexpr std::array<app::AppType, 6> SIMPLE_MCP_APPS = {app::AppType::Claude,    app::AppType::Codex,
                                                                app::AppType::Gemini,    app::AppType::GrokBuild,
                                                                app::AppType::OpenCode, app::AppType::Hermes};

bool is_simple_mcp_app(app::AppType app);

// The application's name in some of the service's log lines: "Claude", "ClaudeDesktop", "Codex", ...
std::string_view app_variant_name(app::AppType app);

// A simple application's MCP writer and importer. The importer adds the tool's servers to the import's
// working map (`McpRoot::servers_`, created when absent) and answers how many it added or newly enabled.
struct SimpleMcpWriter {
  std::function<void(std::string_view id, const json::value& definition)> sync;
  std::function<void(std::string_view id)> remove;
  std::function<std::size_t(app::MultiAppConfig& target)> import_servers;
};

// The writer of a simple application (`app` must be one of SIMPLE_MCP_APPS).
const SimpleMcpWriter& simple_mcp_writer(app::AppType app);

// Writes `server` into `app` (its id and definition, in the tool's entry form). Throws the writer's AppError.
void sync_mcp_server_to_app(const model::McpServer& server, app::AppType app);
// Takes the server `id` out of `app`: removed, or kept disabled where the tool keeps disabled entries
// (Pi, Antigravity, Copilot CLI). Throws the writer's AppError.
void remove_mcp_server_from_app(std::string_view id, app::AppType app);

// Brings every managed Claude Code account's configuration directory in line with the shared layer after
// Claude Code's MCP servers changed. Accounts whose id is not 32 lower-case hexadecimal digits are passed
// over. Never fails: the layer sync logs its own failures.
void sync_claude_shared_layer_to_accounts(const std::filesystem::path& data_dir);

// The shared-layer sync of one account's configuration directory (installed by the Claude account service;
// nothing happens while none is installed). It must not throw.
using ClaudeSharedLayerSync = std::function<void(const std::filesystem::path& account_config_dir)>;
void set_claude_shared_layer_sync(ClaudeSharedLayerSync sync);

}  // namespace vellmar::services::mcp
