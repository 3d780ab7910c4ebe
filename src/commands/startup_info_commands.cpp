#include "commands/startup_info_commands.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/json.hpp>

#include "commands/app_state.h"
#include "commands/command_host.h"
#include "commands/dispatcher.h"
#include "mode/controller.h"
#include "services/provider/native_import.h"
#include "tools/opencode/opencode_providers.h"
#include "tools/zcode/zcode_provider.h"

namespace vellmar::commands {

namespace bj = boost::json;

namespace {

// The keys of a live provider map, in the map's order.
bj::value keys_of(const bj::object& providers) {
  bj::array ids;
  for (const auto& entry : providers) ids.emplace_back(entry.key());
  return ids;
}

struct DefaultRoute {
  std::string_view route_id;
  std::string_view env_key;
};
// Claude Desktop's default model routes and the variables that carry their models; all offer 1M context.
constexpr DefaultRoute default_claude_desktop_routes[] = {
    {"claude-sonnet-5", "ANTHROPIC_DEFAULT_SONNET_MODEL"},
    {"claude-opus-5", "ANTHROPIC_DEFAULT_OPUS_MODEL"},
    {"claude-haiku-4-5", "ANTHROPIC_DEFAULT_HAIKU_MODEL"},
    {"claude-fable-5", "ANTHROPIC_DEFAULT_FABLE_MODEL"},
};

}  // namespace

void register_startup_info_commands(CommandHost& app) {
  Dispatcher& d = app.dispatcher();
  d.add("get_opencode_live_provider_ids",
        [](CommandCall&) -> bj::value { return keys_of(tools::read_opencode_native_config()); });
  d.add("get_zcode_live_provider_ids", [](CommandCall&) -> bj::value { return keys_of(tools::zcode_read_live_providers()); });
  d.add("import_zcode_providers_from_live", [&app](CommandCall&) -> bj::value {
    const std::shared_ptr<AppState> state = app.app_state();
    if (!state) throw CommandFailure("应用状态不可用");
    return bj::value(static_cast<std::uint64_t>(services::provider::import_zcode_live_providers(state->db)));
  });
  d.add("get_claude_desktop_default_routes", [](CommandCall&) -> bj::value {
    bj::array routes;
    for (const DefaultRoute& route : default_claude_desktop_routes) {
      routes.emplace_back(bj::object{{"routeId", route.route_id}, {"envKey", route.env_key}, {"supports1m", true}});
    }
    return routes;
  });
  d.add("take_startup_attach_failures",
        [](CommandCall&) -> bj::value { return bj::value_from(mode::drain_startup_attach_failures()); });
}

}  // namespace vellmar::commands
