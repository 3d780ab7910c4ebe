// The import target of the tools whose MCP entries are imported into the legacy configuration record: its
// unified server list, created empty when absent, where an imported entry either switches the tool on for
// a server of the same id or becomes a new server.
#pragma once

#include <map>
#include <vector>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "model/app_type.h"
#include "model/legacy_config.h"
#include "core/json.h"
#include "model/mcp_server.h"

namespace vellmar::tools {

enum class ImportOutcome {
  AlreadyEnabled,  // the server was there with the tool's flag on: not counted
  Enabled,         // the server was there; the tool's flag was switched on
  Added,           // a new server with only the tool's flag on
};

// The unified list of the target, created empty when absent.
std::map<std::string, model::McpServer>& import_target_servers(model::MultiAppConfig& target);

// Puts one valid entry into the target: a stored server of that id keeps its definition and gets the tool's
// flag; a new one has the id as id and name, a copy of `definition`, only the tool's flag, and nothing else.
ImportOutcome import_entry_into_target(model::MultiAppConfig& target, std::string_view id, const json::value& definition,
                                       model::AppType tool);

// `import_entry_into_target`, logged at info level: `enabled_log` when the tool was switched on for a
// server already there, `added_log` for a new server (each formatted with the id). Answers whether the
// entry counts as imported.
bool import_entry_and_log(model::MultiAppConfig& target, std::string_view id, const json::value& definition,
                          model::AppType tool, fmt::format_string<std::string_view> enabled_log,
                          fmt::format_string<std::string_view> added_log);

// The failure lines of an import in debug form: ["a: x", "b: y"].
std::string debug_string_list(const std::vector<std::string>& items);

}  // namespace vellmar::tools
