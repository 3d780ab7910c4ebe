// One server into one application, and out of it again: the single place (McpProjection) through which
// every per-application MCP write goes (resyncs, and the applications outside the write chains), each through
// the tool's MCP writer (tools/registry).
//
// Claude Code, Codex, Gemini CLI, Grok Build, OpenCode and Hermes (the simple applications, McpWrite::AfterRow
// in the tool table) are written only here, one file at a time, without rollback. The chain applications
// come through here only for resyncs; their upserts, deletes and toggles run as write chains
// (mcp/chains.h). Claude Desktop and OpenClaw take no MCP servers: both operations log their skip and
// succeed.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "model/app_type.h"
#include "model/mcp_server.h"

namespace vellmar::services::mcp {

namespace detail {
constexpr std::size_t count_simple_mcp_apps() {
  std::size_t n = 0;
  for (const model::AppInfo& row : model::APP_TABLE)
    if (row.mcp == model::McpWrite::AfterRow) ++n;
  return n;
}
}  // namespace detail

// The applications written after the database, one after another, in this order (the table's order).
inline constexpr auto SIMPLE_MCP_APPS = [] {
  std::array<model::AppType, detail::count_simple_mcp_apps()> out{};
  std::size_t i = 0;
  for (const model::AppInfo& row : model::APP_TABLE)
    if (row.mcp == model::McpWrite::AfterRow) out[i++] = row.app;
  return out;
}();

constexpr bool is_simple_mcp_app(model::AppType app) { return model::app_info(app).mcp == model::McpWrite::AfterRow; }

// The application's name in some of the service's log lines: "Claude", "ClaudeDesktop", "Codex", ...
constexpr std::string_view app_variant_name(model::AppType app) { return model::app_info(app).variant_name; }

// Brings one managed Claude Code account's configuration directory in line with the shared layer. The
// Claude account service implements it; app/wiring hands it to the MCP service. It must not throw.
class ClaudeSharedLayerSync {
 public:
  virtual ~ClaudeSharedLayerSync() = default;
  virtual void sync_account_config(const std::filesystem::path& account_config_dir) = 0;
};

class McpProjection {
 public:
  // Without `claude_layer` the managed Claude Code accounts do not follow Claude Code's MCP servers.
  explicit McpProjection(std::shared_ptr<ClaudeSharedLayerSync> claude_layer = nullptr)
      : claude_layer_(std::move(claude_layer)) {}

  // Writes `server` into `app` (its id and definition, in the tool's entry form). Throws the writer's
  // AppError.
  void sync_server_to_app(const model::McpServer& server, model::AppType app) const;
  // Takes the server `id` out of `app`: removed, or kept disabled where the tool keeps disabled entries
  // (Pi, Antigravity, Copilot CLI). Throws the writer's AppError.
  void remove_server_from_app(std::string_view id, model::AppType app) const;

  // Brings every managed Claude Code account's configuration directory in line with the shared layer after
  // Claude Code's MCP servers changed. Accounts whose id is not 32 lower-case hexadecimal digits are passed
  // over. Never fails: the layer sync logs its own failures.
  void sync_claude_shared_layer_to_accounts(const std::filesystem::path& data_dir) const;

 private:
  std::shared_ptr<ClaudeSharedLayerSync> claude_layer_;
};

}  // namespace vellmar::services::mcp
