// MCP write chains: the tools whose MCP files must change together with a server's database row.
//
// A chain is an ordered list of tool nodes and one terminal step. Each node that runs writes its tool's
// file under a guarded write (take the tool's lock, compute the path, write, then run the rest of the chain
// as the continuation), so the rest of the chain runs inside every earlier node's guard:
//   - the database write (the terminal step) is always the innermost step and is never rolled back;
//   - when anything inside fails, every file written so far is put back, innermost first, and the error
//     goes out unchanged (or as the composed message of a restore that failed too);
//   - a node whose run condition does not hold is passed over without touching its file or its lock.
//
// Positions in the two chains (a node's continuation is the chain from the next position) come from the
// tool table (model/app_type.h):
//   upsert: VoziRid Code, ZCode, Pi, Antigravity, Kimi Code, DeepSeek Harness, CodeBuddy, WorkBuddy, Oh My Pi
//   delete: VoziRid Code, ZCode, Pi, Antigravity, Oh My Pi, Kimi Code, DeepSeek Harness, CodeBuddy, WorkBuddy
// A toggle is one node whose continuation sets the application's flag in the database.
//
// Each tool's step is its MCP writer's chain step (tools/registry), gathered in `McpChainSteps`; every node
// tool has one today (ZCode's writes nothing and goes on only while ZCode is not installed). A tool
// without a step keeps its position in the chains: its node is passed over as if its condition did not
// hold, and a toggle of that tool only updates the flag.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/app_type.h"
#include "tools/mcp_chain_step.h"  // guarded_mcp_step, the shape every step takes

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct McpServer;
}
namespace vellmar::tools {
enum class AgyMcpMode;  // tools/agy/agy_mcp.h
}

namespace vellmar::services::mcp {

// A tool's chain step: take the tool's lock, compute its MCP file path (a failure ends the step before any
// write), write the entry under a guarded write and run `rest` inside the guard, holding the lock until
// `rest` has returned (see `guarded_mcp_step`).
using McpChainStep = std::function<void(const tools::McpNodeWrite& write, const tools::Continuation& rest)>;

// When a node runs: the server is enabled for the tool after the change, or was before it.
struct McpRunCondition {
  bool enabled_after = false;
  bool enabled_before = false;
  bool holds() const { return enabled_after || enabled_before; }
};

struct McpChainNode {
  model::AppType app;
  McpRunCondition condition;
  std::string server_id;
  tools::McpEntryMode mode = tools::McpEntryMode::Write;
  std::optional<json::value> definition;      // none: the entry is taken out of use
  std::optional<json::value> expected;  // see McpNodeWrite::expected
  const database::Database* db = nullptr;  // see McpNodeWrite::db
  McpChainStep step;                    // empty: this tool has no writer here; the node is passed over
};

class McpChain {
 public:
  McpChain(std::vector<McpChainNode> nodes, std::function<void()> terminal);
  McpChain(const McpChain&) = delete;
  McpChain& operator=(const McpChain&) = delete;

  // Runs the whole chain under the chain-operation lock (see chains.cpp).
  void run() const;
  // The dispatch rule: the first node at `index` or later whose condition holds (and that has a step)
  // runs, with the chain from the next position as its continuation; when none does, the terminal step
  // runs. The caller is already inside a chain operation (a node's continuation) or takes the lock itself.
  void run_from(std::size_t index) const;
  // The chain from the position of `app` onward; an app that is not in the chain runs the terminal step.
  void run_from(model::AppType app) const;

  std::optional<std::size_t> position_of(model::AppType app) const;
  const std::vector<McpChainNode>& nodes() const { return nodes_; }

 private:
  std::vector<McpChainNode> nodes_;
  std::function<void()> terminal_;
};

inline constexpr auto MCP_UPSERT_CHAIN_ORDER = model::apps_in_order<&model::AppInfo::mcp_upsert_position>();
inline constexpr auto MCP_DELETE_CHAIN_ORDER = model::apps_in_order<&model::AppInfo::mcp_delete_position>();

// Whether an application's MCP file changes inside a chain (the node tools and the terminal one).
using model::is_mcp_chain_app;

// The tools' steps and the terminal step's tool file. The terminal tool is the tool table's
// McpWrite::ChainEnd row, Copilot CLI, whose file the behaviour writes together with the row itself; its
// members carry its name. An empty member means "no writer here": the node is passed over, and an empty
// Copilot member leaves the terminal step to the database write alone.
struct McpChainSteps {
  std::array<McpChainStep, model::app_type_count> tool;  // indexed by AppType; Copilot's is its toggle node

  // Saves the row together with Copilot's file (the server enabled for Copilot now or before).
  std::function<void(const database::Database&, const model::McpServer&)> copilot_save;
  // Deletes the row together with Copilot's entry (the server enabled for Copilot).
  std::function<void(const database::Database&, std::string_view id)> copilot_delete;
  // Deletes the row and Copilot's parked options of the id, without touching Copilot's MCP file.
  std::function<void(const database::Database&, std::string_view id)> copilot_remove;

  const McpChainStep& of(model::AppType app) const { return tool[static_cast<std::size_t>(app)]; }
  McpChainStep& of(model::AppType app) { return tool[static_cast<std::size_t>(app)]; }
};

// The program's own steps: the tools' MCP writers, from tools/registry.
const McpChainSteps& default_mcp_chain_steps();

// The upsert chain of `server` over its stored version `old` (nullptr for a new server). A node runs when
// the server is enabled for the tool now or was before; it writes the new definition when enabled now and takes
// the entry out of use otherwise. A tool that parks disabled entries (Oh My Pi) also runs when
// `parked_entry` (its file still holds the old server's entry parked as disabled) and `old` exists.
// The terminal step saves the row, with Copilot's file when the server is enabled for Copilot now or was
// before.
McpChain build_mcp_upsert_chain(const database::Database& db, const model::McpServer& server,
                                const model::McpServer* old, bool parked_entry = false,
                                const McpChainSteps& steps = default_mcp_chain_steps());

// The delete chain of the stored `server`: a node runs when the server is enabled for the tool and removes
// its entry (Oh My Pi only while the entry still matches the stored definition). The terminal step deletes the
// row, with Copilot's entry when the server is enabled for Copilot.
McpChain build_mcp_delete_chain(const database::Database& db, const model::McpServer& server,
                                const McpChainSteps& steps = default_mcp_chain_steps());

// Build and run a whole chain under the chain-operation lock.
void run_mcp_upsert_chain(const database::Database& db, const model::McpServer& server, const model::McpServer* old,
                          bool parked_entry = false, const McpChainSteps& steps = default_mcp_chain_steps());
void run_mcp_delete_chain(const database::Database& db, const model::McpServer& server,
                          const McpChainSteps& steps = default_mcp_chain_steps());

// Entry points into a running chain. Each takes the chain-operation lock unless this thread already holds
// it; call them before taking any tool lock.
// The delete chain from DeepSeek Harness onward.
void dispatch_mcp_json_target(const McpChain& delete_chain);
// The upsert chain from Kimi Code onward.
void dispatch_mcp_json_target_by_spec(const McpChain& upsert_chain);
// The delete chain from Pi onward (Pi, Antigravity, Oh My Pi, Kimi Code, ...).
void dispatch_mcp_delete_from_pi(const McpChain& delete_chain);
// The upsert chain from Pi onward.
void dispatch_mcp_upsert_from_pi(const McpChain& upsert_chain);
// The upsert chain from WorkBuddy onward (WorkBuddy, Oh My Pi, then the terminal step).
void dispatch_mcp_upsert_from_workbuddy(const McpChain& upsert_chain);

// Switches `app` (a chain application) on or off for `server` as one node: the tool's file gets the entry
// (enabled) or has it taken out of use (disabled: Pi and Antigravity mark it disabled, the others remove
// it), and the flag update runs inside the node's guard, so a failed update restores the file. Returns the
// row as the update read it back (none when no row has the id). A tool without a step only updates the
// flag. Not a chain application: AppError InvalidInput.
std::optional<model::McpServer> toggle_mcp_chain_app(const database::Database& db, const model::McpServer& server,
                                                     model::AppType app, bool enabled,
                                                     const McpChainSteps& steps = default_mcp_chain_steps());

// The guarded edits of Antigravity's and WorkBuddy's MCP files under their own names, for callers that
// hold a chain already or switch one application: each takes the tool's lock, writes the file under a
// guarded write and runs its follow-up inside the guard.
// Antigravity's node of the upsert chain: its write, then the upsert chain from Kimi Code.
void agy_mcp_upsert_chain_step(const McpChain& upsert_chain, std::string_view id, tools::AgyMcpMode mode, tools::SpecRef definition);
// Antigravity's node of the delete chain: its write (Remove in the delete chain), then the delete chain from
// Oh My Pi.
void agy_mcp_delete_chain_step(const McpChain& delete_chain, std::string_view id, tools::AgyMcpMode mode);
// Antigravity's toggle: `remove` marks the entry disabled, otherwise it is written from `definition`; the follow-up
// sets the flag to `!remove`. The row as read back, or none when no row has the id.
std::optional<model::McpServer> agy_mcp_toggle_chain_step(const database::Database& db, std::string_view id,
                                                          bool remove, tools::SpecRef definition);
// WorkBuddy's toggle: the entry written (definition) or removed (nullptr); the follow-up sets the flag to whether a
// definition was given.
std::optional<model::McpServer> workbuddy_mcp_toggle_chain_step(const database::Database& db, std::string_view id,
                                                                tools::SpecRef definition);

}  // namespace vellmar::services::mcp
