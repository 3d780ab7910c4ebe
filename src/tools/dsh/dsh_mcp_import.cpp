#include "tools/dsh/dsh_mcp_import.h"

#include <string>

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "database/dao/mcp.h"
#include "model/mcp_server.h"
#include "tools/dsh/dsh_config.h"
#include "tools/mcp_spec.h"

namespace vellmar::tools {

namespace {

bool same_member(const json::value& a, const json::value& b, std::string_view key) {
  const json::value* x = a.is_object() ? a.as_object().if_contains(key) : nullptr;
  const json::value* y = b.is_object() ? b.as_object().if_contains(key) : nullptr;
  if (x == nullptr || y == nullptr) return x == y;
  return *x == *y;
}

bool same_connection(const json::value& stored, const json::value& imported) {
  for (std::string_view key : DSH_MCP_COMPARED_KEYS)
    if (!same_member(stored, imported, key)) return false;
  return true;
}

}  // namespace

std::optional<json::value> dsh_mcp_entry_spec(const formats::yaml::Value& entry) {
  const formats::yaml::Value* config = entry.untagged().get("config");
  if (config == nullptr) return std::nullopt;
  std::optional<json::value> converted = formats::yaml::to_json(*config);
  if (!converted || !converted->is_object()) return std::nullopt;
  json::object& definition = converted->as_object();

  // Removing a member moves the object's last member into its place.
  json::value transport = nullptr;
  if (json::value* t = definition.if_contains("transport")) {
    transport = *t;
    definition.erase("transport");
  }
  definition.erase("serverName");

  if (!transport.is_string()) return std::nullopt;
  const std::string_view kind = transport.as_string();
  if (kind == "streamable-http") definition["type"] = "http";
  else if (kind == "stdio") definition["type"] = "stdio";
  else return std::nullopt;
  return converted;
}

std::size_t import_dsh_mcp_servers(const database::Database& db) {
  McpImportBase base = collect_unreadable_mcp_ids(database::McpServerTable(db).get_all_mcp_servers());
  const std::vector<formats::yaml::Value> entries = tools::dsh_collect_mcp_entries();

  std::size_t created = 0;
  for (const formats::yaml::Value& entry : entries) {
    const formats::yaml::Value* config = entry.untagged().get("config");
    if (config == nullptr) continue;
    const formats::yaml::Value* name_value = config->untagged().get("serverName");
    if (name_value == nullptr || !name_value->untagged().is_string()) continue;
    const std::string name = name_value->untagged().text();
    if (base.is_unreadable(name)) {
      spdlog::warn("[mcp::dsh] Skipping Dsh MCP import of '{}': the stored server is unreadable", name);
      continue;
    }
    std::optional<json::value> definition = dsh_mcp_entry_spec(entry);
    if (!definition) continue;
    try {
      validate_mcp_server_spec(*definition);
    } catch (const AppError&) {
      continue;
    }
    const formats::yaml::Value* disabled = entry.untagged().get("disabled");
    const bool enabled = !(disabled != nullptr && disabled->untagged().kind() == formats::yaml::Value::Kind::Bool &&
                           disabled->untagged().as_bool());

    model::McpServer server;
    if (std::optional<model::McpServer> stored = take_stored_mcp_server(base, name)) {
      if (!same_connection(stored->server_, *definition)) continue;
      server = std::move(*stored);
    } else {
      server.id_ = name;
      server.name_ = name;
      server.server_ = std::move(*definition);
      ++created;
    }
    server.apps_.dsh_ = enabled;
    database::McpServerTable(db).save_mcp_server(server);
  }
  return created;
}

}  // namespace vellmar::tools
