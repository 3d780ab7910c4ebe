#include "tools/opencode/opencode_mcp.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "model/legacy_config.h"
#include "core/error.h"
#include "tools/opencode/opencode_dirs.h"
#include "tools/import_target.h"
#include "tools/mcp_spec.h"
#include "tools/opencode/opencode_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

bool non_empty_object(const json::value* v) { return v && v->is_object() && !v->get_object().empty(); }

}  // namespace

bool opencode_config_present() {
  sfs::path dir = tools::get_opencode_config_dir();
  std::error_code ec;
  bool exists = sfs::exists(dir, ec);
  if (ec) throw AppError::io(dir, ec);
  return exists;
}

json::value read_opencode_config() { return read_opencode_config_at(tools::get_opencode_config_path()); }

json::value read_opencode_config_at(const sfs::path& path) { return tools::opencode_read_config(path).document.current; }

json::object read_opencode_mcp_object() {
  json::value root = read_opencode_config();
  if (!root.is_object()) return {};
  const json::value* mcp = root.get_object().if_contains("mcp");
  if (!mcp || !mcp->is_object()) return {};
  return mcp->get_object();
}

json::value build_opencode_mcp_entry(const json::value& definition) {
  if (!definition.is_object()) throw AppError::mcp_validation("MCP spec must be a JSON object");
  const json::object& s = definition.get_object();
  std::string_view type = effective_mcp_server_type(definition);
  json::object entry;
  if (type == "stdio") {
    entry["type"] = "local";
    json::array command;
    const json::value* cmd = s.if_contains("command");
    command.push_back(cmd && cmd->is_string() ? *cmd : json::value(""));
    if (const json::value* args = s.if_contains("args"); args && args->is_array())
      for (const json::value& arg : args->get_array()) command.push_back(arg);
    entry["command"] = std::move(command);
    if (const json::value* env = s.if_contains("env"); non_empty_object(env)) entry["environment"] = *env;
  } else if (type == "http" || type == "sse") {
    entry["type"] = "remote";
    if (const json::value* url = s.if_contains("url")) entry["url"] = *url;
    if (const json::value* headers = s.if_contains("headers"); non_empty_object(headers)) entry["headers"] = *headers;
  } else {
    throw AppError::mcp_validation(fmt::format("Unknown MCP type: {}", type));
  }
  entry["enabled"] = true;
  return entry;
}

json::value opencode_entry_to_spec(const json::value& entry) {
  if (!entry.is_object()) throw AppError::mcp_validation("OpenCode MCP spec must be a JSON object");
  const json::object& e = entry.get_object();
  const json::value* type_value = e.if_contains("type");
  std::string type = type_value && type_value->is_string() ? std::string(type_value->get_string()) : "local";
  json::object definition;
  if (type == "local") {
    definition["type"] = "stdio";
    if (const json::value* command = e.if_contains("command"); command && command->is_array()) {
      const json::array& parts = command->get_array();
      if (!parts.empty() && parts[0].is_string()) definition["command"] = parts[0];
      if (parts.size() > 1) definition["args"] = json::array(parts.begin() + 1, parts.end());
    }
    if (const json::value* env = e.if_contains("environment"); non_empty_object(env)) definition["env"] = *env;
  } else if (type == "remote") {
    definition["type"] = "http";
    if (const json::value* url = e.if_contains("url")) definition["url"] = *url;
    if (const json::value* headers = e.if_contains("headers"); non_empty_object(headers)) definition["headers"] = *headers;
  } else {
    throw AppError::mcp_validation(fmt::format("Unknown OpenCode MCP type: {}", type));
  }
  return definition;
}

void sync_server_to_opencode(std::string_view id, const json::value& definition) {
  if (!opencode_config_present()) return;
  json::value entry = build_opencode_mcp_entry(definition);
  tools::opencode_set_mcp_entry(id, entry);
}

void remove_server_from_opencode(std::string_view id) {
  if (!opencode_config_present()) return;
  remove_opencode_mcp_entry(id);
}

void remove_opencode_mcp_entry(std::string_view id) {
  live::with_file_ops_lock(tools::opencode_config_lock(), [&] {
    tools::OpenCodeConfigDocument doc = tools::opencode_read_config(tools::get_opencode_config_path());
    json::value root = doc.document.current;
    if (root.is_object()) {
      json::value* mcp = root.get_object().if_contains("mcp");
      if (mcp && mcp->is_object()) mcp->get_object().erase(id);
    }
    if (formats::jsonc_set_value(doc.document, root)) tools::opencode_write_config(doc);
  });
}

std::size_t import_mcp_from_opencode(model::MultiAppConfig& config) {
  json::object servers = read_opencode_mcp_object();
  std::size_t count = 0;
  std::vector<std::string> failures;
  for (const auto& member : servers) {
    std::string id(member.key());
    json::value definition;
    try {
      definition = opencode_entry_to_spec(member.value());
    } catch (const AppError& e) {
      spdlog::warn("[mcp::opencode] Skip invalid OpenCode MCP server '{}': {}", id, e.display());
      failures.push_back(fmt::format("{}: {}", id, e.display()));
      continue;
    }
    try {
      validate_mcp_server_spec(definition);
    } catch (const AppError& e) {
      spdlog::warn("[mcp::opencode] Skip invalid MCP server '{}' after conversion: {}", id, e.display());
      failures.push_back(fmt::format("{}: {}", id, e.display()));
      continue;
    }
    if (import_entry_and_log(config, id, definition, model::AppType::OpenCode, "[mcp::opencode] MCP server '{}' enabled for OpenCode",
                             "[mcp::opencode] Imported new MCP server '{}' from OpenCode"))
      ++count;
  }
  if (!failures.empty())
    spdlog::warn("[mcp::opencode] Import completed with {} failures: {}", failures.size(), debug_string_list(failures));
  return count;
}

}  // namespace vellmar::tools
