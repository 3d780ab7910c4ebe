// DeepSeek Harness's part of an MCP write: the server's entry is written into (or removed from) every
// DeepSeek Harness profile as one write plan with its own lock files and file snapshots, and the rest of
// the operation (later tools' files, the database row) runs inside that plan as its commit step. A
// failing rest restores every profile file the plan wrote, and deletes those it created.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tools/mcp_chain_step.h"
#include "model/mcp_server.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::tools {

// The profile patch files the write touches: every known profile when writing (web and desktop even
// when their files do not exist yet), only the existing ones when removing.
std::vector<std::filesystem::path> dsh_mcp_targets(bool writing);

// The plan with a step that gives nothing. No targets (a removal with no profile file): the step runs
// alone. With a definition, the server is validated first (nothing is locked when it fails). Throws AppError.
void dsh_apply_mcp_plan_void(std::string_view id, SpecRef definition, const std::function<void()>& step);

// The plan whose database step gives a value, returned when everything succeeds.
template <typename Step>
auto dsh_apply_mcp_plan(std::string_view id, SpecRef definition, Step&& step) -> decltype(step()) {
  using T = decltype(step());
  if constexpr (std::is_void_v<T>) {
    dsh_apply_mcp_plan_void(id, definition, [&] { step(); });
  } else {
    std::optional<T> result;
    dsh_apply_mcp_plan_void(id, definition, [&] { result.emplace(step()); });
    return std::move(*result);
  }
}

// The DeepSeek Harness link of the MCP save and delete chains: the continuation is the rest of the chain.
void dsh_mcp_chain_step(std::string_view id, SpecRef definition, const Continuation& continuation);

// The toggle for dsh: the entry written (definition given) or removed, then the stored flag set as the plan's
// last step. Gives the updated record, or none when no row has that id.
std::optional<model::McpServer> dsh_toggle_mcp_server(const database::Database& db, std::string_view id, SpecRef definition,
                                                      bool enabled);

// The plain per-application sync and removal (no database step).
void sync_mcp_server_to_dsh(std::string_view id, const json::value& definition);
void remove_mcp_server_from_dsh(std::string_view id);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& dsh_mcp_writer();

}  // namespace vellmar::tools
