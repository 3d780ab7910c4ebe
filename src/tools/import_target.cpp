#include "tools/import_target.h"

#include <spdlog/spdlog.h>

#include "core/error.h"

namespace vellmar::tools {

std::map<std::string, model::McpServer>& import_target_servers(model::MultiAppConfig& target) {
  if (!target.mcp_.servers_) target.mcp_.servers_.emplace();
  return *target.mcp_.servers_;
}

ImportOutcome import_entry_into_target(model::MultiAppConfig& target, std::string_view id, const json::value& definition,
                                       model::AppType tool) {
  auto& servers = import_target_servers(target);
  auto it = servers.find(std::string(id));
  if (it != servers.end()) {
    bool* flag = model::app_flag(it->second.apps_, tool);
    if (!flag || *flag) return ImportOutcome::AlreadyEnabled;
    *flag = true;
    return ImportOutcome::Enabled;
  }
  model::McpServer server;
  server.id_ = std::string(id);
  server.name_ = std::string(id);
  // Copied into default storage: the entry may live in a parsed document's arena.
  server.server_ = json::value(definition, boost::json::storage_ptr());
  if (bool* flag = model::app_flag(server.apps_, tool)) *flag = true;
  servers.emplace(server.id_, std::move(server));
  return ImportOutcome::Added;
}

std::string debug_string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(items[i]);
  }
  out += "]";
  return out;
}

bool import_entry_and_log(model::MultiAppConfig& target, std::string_view id, const json::value& definition,
                          model::AppType tool, fmt::format_string<std::string_view> enabled_log,
                          fmt::format_string<std::string_view> added_log) {
  switch (import_entry_into_target(target, id, definition, tool)) {
    case ImportOutcome::AlreadyEnabled: return false;
    case ImportOutcome::Enabled: spdlog::info(enabled_log, std::string_view(id)); return true;
    case ImportOutcome::Added: spdlog::info(added_log, std::string_view(id)); return true;
  }
  return false;
}

}  // namespace vellmar::tools
