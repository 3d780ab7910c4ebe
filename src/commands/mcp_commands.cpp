#include "commands/mcp_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "commands/command_host.h"
#include "model/app_type.h"
#include "commands/dispatcher.h"
#include "mode/switch_lock.h"
#include "model/mcp_server.h"
#include "services/mcp/mcp_service.h"

namespace vellmar::commands {

namespace bj = boost::json;

namespace {

// The core state the commands reach; absent in a reduced start.
std::shared_ptr<AppState> state_of(CommandHost& app, const CommandCall& call) {
  auto state = app.app_state();
  if (!state)
    throw CommandFailure(fmt::format("state not managed for field `state` on command `{}`", call.command()));
  return state;
}

}  // namespace

void register_mcp_commands(CommandHost& app) {
  auto& d = app.dispatcher();
  CommandHost* a = &app;

  d.add("get_mcp_servers", [a](CommandCall& c) -> bj::value {
    auto state = state_of(*a, c);
    bj::object out;
    for (const auto& [id, server] : state->mcp.get_all_servers()) out[id] = bj::value_from(server);
    return out;
  });

  d.add("get_unreadable_mcp_servers", [a](CommandCall& c) -> bj::value {
    auto state = state_of(*a, c);
    bj::array out;
    for (const auto& row : state->mcp.get_unreadable_servers())
      out.push_back(services::mcp::unreadable_mcp_server_to_json(row));
    return out;
  });

  d.add("upsert_mcp_server", [a](CommandCall& c) -> bj::value {
    auto server = c.arg<model::McpServer>("server");
    auto state = state_of(*a, c);
    state->mcp.upsert_server(std::move(server));
    return nullptr;
  });

  d.add("delete_mcp_server", [a](CommandCall& c) -> bj::value {
    auto id = c.arg<std::string>("id");
    auto state = state_of(*a, c);
    return state->mcp.delete_server(id);
  });

  d.add("toggle_mcp_app", [a](CommandCall& c) -> bj::value {
    auto server_id = c.arg<std::string>("serverId");
    auto app_text = c.arg<std::string>("app");
    auto enabled = c.arg<bool>("enabled");
    const model::AppType target = model::app_type_from_str(app_text);
    auto state = state_of(*a, c);
    auto guard = mode::SwitchLock::acquire(model::as_str(target));
    state->mcp.toggle_app(server_id, target, enabled);
    return nullptr;
  });

  d.add("resync_mcp_to_apps", [a](CommandCall& c) -> bj::value {
    auto texts = c.opt_arg<std::vector<std::string>>("apps");
    const std::vector<model::AppType> targets = model::resolve_mcp_apps(texts);
    auto state = state_of(*a, c);
    bj::array out;
    for (model::AppType target : targets) {
      services::mcp::McpResyncResult result;
      {
        auto guard = mode::SwitchLock::acquire(model::as_str(target));
        result = state->mcp.resync_app(target);
      }
      out.push_back(result.to_json());
    }
    return out;
  });

  d.add("import_mcp_from_apps", [a](CommandCall& c) -> bj::value {
    auto state = state_of(*a, c);
    return static_cast<std::uint64_t>(state->mcp.import_from_all_apps());
  });
}

}  // namespace vellmar::commands
