#include "services/mcp/chains.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "database/dao/mcp.h"
#include "database/database.h"
#include "model/mcp_server.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace vellmar::services::mcp {

using model::AppType;

namespace {

// Lock order. The two chains visit Oh My Pi, Kimi Code, DeepSeek Harness, CodeBuddy and WorkBuddy in
// different orders, and each node holds its tool's lock until its continuation has returned, so two chain
// operations on two threads could each hold a lock the other waits for. The tool locks are taken inside
// the tools' own steps, where a fixed acquisition order cannot be imposed without taking them twice; so
// every chain operation (upsert, delete, toggle, and the named entry points below) runs under one
// process-wide lock instead, taken before any tool lock. Within one operation the tool locks are then taken
// in chain order and released in reverse; the per-application writes outside chains hold a single tool lock
// and never wait for this one, so they cannot close a cycle either. The files are still written and
// restored in the chains' own order.
//
// The lock guards no data, so an exception passing through simply releases it. A thread that is already
// inside a chain operation (a node's continuation reaching an entry point) does not take it again.
std::mutex& chain_operation_mutex() {
  static std::mutex mutex;
  return mutex;
}

thread_local int chain_operation_depth = 0;

class ChainOperationScope {
 public:
  ChainOperationScope() {
    if (chain_operation_depth == 0) lock_ = std::unique_lock(chain_operation_mutex());
    ++chain_operation_depth;
  }
  ~ChainOperationScope() { --chain_operation_depth; }
  ChainOperationScope(const ChainOperationScope&) = delete;
  ChainOperationScope& operator=(const ChainOperationScope&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

bool flag(const model::McpServer& server, AppType app) {
  const bool* f = model::app_flag(server.apps_, app);
  return f != nullptr && *f;
}

// How a tool takes an entry out of use when the server is no longer enabled for it: the tools that keep
// disabled entries mark it disabled, the others remove it.
tools::McpEntryMode out_of_use_mode(AppType app) {
  const tools::McpWriter* writer = tools::mcp_writer(app);
  return writer != nullptr ? writer->out_of_use_mode() : tools::McpEntryMode::Remove;
}

// Whether the tool keeps a disabled server's entry parked with its definition (see McpWriter).
bool parks_disabled_entries(AppType app) {
  const tools::McpWriter* writer = tools::mcp_writer(app);
  return writer != nullptr && writer->parks_disabled_entries();
}

// The tool of the terminal step's file (Copilot CLI).
constexpr std::optional<AppType> chain_end_app() {
  for (const model::AppInfo& row : model::APP_TABLE)
    if (row.mcp == model::McpWrite::ChainEnd) return row.app;
  return std::nullopt;
}
constexpr std::optional<AppType> CHAIN_END_APP = chain_end_app();

bool enabled_for_chain_end(const model::McpServer& server) {
  return CHAIN_END_APP && flag(server, *CHAIN_END_APP);
}

tools::McpNodeWrite node_write(const McpChainNode& node) {
  return tools::McpNodeWrite{node.server_id, node.mode, node.definition ? &*node.definition : nullptr,
                      node.expected ? &*node.expected : nullptr, node.db};
}

}  // namespace

McpChain::McpChain(std::vector<McpChainNode> nodes, std::function<void()> terminal)
    : nodes_(std::move(nodes)), terminal_(std::move(terminal)) {}

void McpChain::run() const {
  ChainOperationScope scope;
  run_from(std::size_t{0});
}

void McpChain::run_from(std::size_t index) const {
  for (std::size_t i = index; i < nodes_.size(); ++i) {
    const McpChainNode& node = nodes_[i];
    if (!node.condition.holds()) continue;
    if (!node.step) {
      spdlog::debug("[mcp] no MCP writer for {}; its chain node is passed over for '{}'", model::as_str(node.app),
                    node.server_id);
      continue;
    }
    node.step(node_write(node), [this, i] { run_from(i + 1); });
    return;
  }
  terminal_();
}

void McpChain::run_from(AppType app) const {
  std::optional<std::size_t> position = position_of(app);
  run_from(position ? *position : nodes_.size());
}

std::optional<std::size_t> McpChain::position_of(AppType app) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].app == app) return i;
  return std::nullopt;
}

const McpChainSteps& default_mcp_chain_steps() {
  static const McpChainSteps steps = [] {
    McpChainSteps s;
    for (AppType app : model::all_app_types) {
      const tools::McpWriter* writer = tools::mcp_writer(app);
      if (writer == nullptr || !writer->has_chain_step()) continue;
      s.of(app) = [writer](const tools::McpNodeWrite& w, const tools::Continuation& rest) { writer->chain_step(w, rest); };
    }
    if (const tools::McpRowWriter* row = CHAIN_END_APP ? tools::mcp_row_writer(*CHAIN_END_APP) : nullptr) {
      s.copilot_save = [row](const database::Database& db, const model::McpServer& server) { row->save(db, server); };
      s.copilot_delete = [row](const database::Database& db, std::string_view id) { row->remove(db, id); };
      s.copilot_remove = [row](const database::Database& db, std::string_view id) { row->forget(db, id); };
    }
    return s;
  }();
  return steps;
}

McpChain build_mcp_upsert_chain(const database::Database& db, const model::McpServer& server,
                                const model::McpServer* old, bool parked_entry, const McpChainSteps& steps) {
  std::vector<McpChainNode> nodes;
  nodes.reserve(MCP_UPSERT_CHAIN_ORDER.size());
  for (AppType app : MCP_UPSERT_CHAIN_ORDER) {
    McpChainNode node;
    node.app = app;
    node.server_id = server.id_;
    node.condition.enabled_after = flag(server, app);
    node.condition.enabled_before = old != nullptr && flag(*old, app);
    const bool parks = parks_disabled_entries(app);
    if (parks && old != nullptr && parked_entry) node.condition.enabled_before = true;
    node.mode = node.condition.enabled_after ? tools::McpEntryMode::Write : out_of_use_mode(app);
    if (node.condition.enabled_after) node.definition = server.server_;
    if (parks) {
      // A parking tool writes the entry in both modes (disabled: parked with the new definition), and refuses
      // to touch an entry that no longer matches what was stored before.
      node.definition = server.server_;
      node.expected = old != nullptr ? old->server_ : server.server_;
    }
    node.step = steps.of(app);
    node.db = &db;
    nodes.push_back(std::move(node));
  }
  const bool terminal_tool = enabled_for_chain_end(server) || (old != nullptr && enabled_for_chain_end(*old));
  auto save = steps.copilot_save;
  return McpChain(std::move(nodes), [&db, row = server, terminal_tool, save] {
    if (terminal_tool && save) {
      save(db, row);
    } else {
      database::McpServerTable(db).save_mcp_server(row);
    }
  });
}

McpChain build_mcp_delete_chain(const database::Database& db, const model::McpServer& server,
                                const McpChainSteps& steps) {
  std::vector<McpChainNode> nodes;
  nodes.reserve(MCP_DELETE_CHAIN_ORDER.size());
  for (AppType app : MCP_DELETE_CHAIN_ORDER) {
    McpChainNode node;
    node.app = app;
    node.server_id = server.id_;
    node.condition.enabled_before = flag(server, app);
    node.mode = tools::McpEntryMode::Remove;
    if (parks_disabled_entries(app)) {
      // Removed only while it still matches the deleted server: a hand-changed entry is kept, and the
      // chain fails with the tool's conflict error.
      node.definition = server.server_;
      node.expected = server.server_;
    }
    node.step = steps.of(app);
    node.db = &db;
    nodes.push_back(std::move(node));
  }
  const bool terminal_tool = enabled_for_chain_end(server);
  auto del = steps.copilot_delete;
  auto remove = steps.copilot_remove;
  return McpChain(std::move(nodes), [&db, id = server.id_, terminal_tool, del, remove] {
    if (terminal_tool && del) {
      del(db, id);
    } else if (!terminal_tool && remove) {
      remove(db, id);
    } else {
      database::McpServerTable(db).delete_mcp_server(id);
    }
  });
}

void run_mcp_upsert_chain(const database::Database& db, const model::McpServer& server, const model::McpServer* old,
                          bool parked_entry, const McpChainSteps& steps) {
  McpChain chain = build_mcp_upsert_chain(db, server, old, parked_entry, steps);
  chain.run();
}

void run_mcp_delete_chain(const database::Database& db, const model::McpServer& server, const McpChainSteps& steps) {
  McpChain chain = build_mcp_delete_chain(db, server, steps);
  chain.run();
}

namespace {
void dispatch_from(const McpChain& chain, AppType app) {
  ChainOperationScope scope;
  chain.run_from(app);
}
}  // namespace

void dispatch_mcp_json_target(const McpChain& delete_chain) { dispatch_from(delete_chain, AppType::Dsh); }
void dispatch_mcp_json_target_by_spec(const McpChain& upsert_chain) { dispatch_from(upsert_chain, AppType::Kimi); }
void dispatch_mcp_delete_from_pi(const McpChain& delete_chain) { dispatch_from(delete_chain, AppType::Pi); }
void dispatch_mcp_upsert_from_pi(const McpChain& upsert_chain) { dispatch_from(upsert_chain, AppType::Pi); }
void dispatch_mcp_upsert_from_workbuddy(const McpChain& upsert_chain) {
  dispatch_from(upsert_chain, AppType::WorkBuddy);
}

std::optional<model::McpServer> toggle_mcp_chain_app(const database::Database& db, const model::McpServer& server,
                                                     AppType app, bool enabled, const McpChainSteps& steps) {
  if (!is_mcp_chain_app(app))
    throw AppError::invalid_input(fmt::format("{} is not switched through an MCP write chain", model::as_str(app)));
  std::optional<model::McpServer> row;
  const tools::Continuation update = [&] {
    row = database::McpServerTable(db).set_mcp_server_app_enabled(server.id_, app, enabled);
  };

  ChainOperationScope scope;
  const McpChainStep& step = steps.of(app);
  if (!step) {
    spdlog::debug("[mcp] no MCP writer for {}; only the flag of '{}' changes", model::as_str(app), server.id_);
    update();
    return row;
  }
  tools::McpNodeWrite write{server.id_, enabled ? tools::McpEntryMode::Write : out_of_use_mode(app),
                     enabled ? &server.server_ : nullptr, nullptr, &db};
  if (parks_disabled_entries(app)) {
    // A parking tool parks the entry with the server's definition, which is also what the entry must still
    // match.
    write.definition = &server.server_;
    write.expected = &server.server_;
  }
  step(write, update);
  return row;
}

namespace {

// One tool's own chain step, run as the program's writer runs it.
void tool_step(AppType app, const tools::McpNodeWrite& write, const tools::Continuation& rest) {
  const tools::McpWriter* writer = tools::mcp_writer(app);
  if (writer == nullptr || !writer->has_chain_step())
    throw AppError::invalid_input(fmt::format("{} has no MCP chain step", model::as_str(app)));
  writer->chain_step(write, rest);
}

// Antigravity's modes are the chain's modes (checked where its writer binds them).
tools::McpEntryMode entry_mode(tools::AgyMcpMode mode) { return static_cast<tools::McpEntryMode>(mode); }

}  // namespace

void agy_mcp_upsert_chain_step(const McpChain& upsert_chain, std::string_view id, tools::AgyMcpMode mode, tools::SpecRef definition) {
  ChainOperationScope scope;
  tool_step(AppType::Agy, tools::McpNodeWrite{id, entry_mode(mode), definition},
            [&] { upsert_chain.run_from(AppType::Kimi); });
}

void agy_mcp_delete_chain_step(const McpChain& delete_chain, std::string_view id, tools::AgyMcpMode mode) {
  ChainOperationScope scope;
  tool_step(AppType::Agy, tools::McpNodeWrite{id, entry_mode(mode), nullptr}, [&] { delete_chain.run_from(AppType::Omp); });
}

std::optional<model::McpServer> agy_mcp_toggle_chain_step(const database::Database& db, std::string_view id,
                                                          bool remove, tools::SpecRef definition) {
  ChainOperationScope scope;
  std::optional<model::McpServer> row;
  tool_step(AppType::Agy,
            tools::McpNodeWrite{id, remove ? tools::McpEntryMode::Disable : tools::McpEntryMode::Write, remove ? nullptr : definition},
            [&] { row = database::McpServerTable(db).set_mcp_server_app_enabled(id, AppType::Agy, !remove); });
  return row;
}

std::optional<model::McpServer> workbuddy_mcp_toggle_chain_step(const database::Database& db, std::string_view id,
                                                                tools::SpecRef definition) {
  ChainOperationScope scope;
  std::optional<model::McpServer> row;
  tool_step(AppType::WorkBuddy, tools::McpNodeWrite{id, definition ? tools::McpEntryMode::Write : tools::McpEntryMode::Remove, definition},
            [&] { row = database::McpServerTable(db).set_mcp_server_app_enabled(id, AppType::WorkBuddy, definition != nullptr); });
  return row;
}

}  // namespace vellmar::services::mcp
