#include "tools/mcp_spec.h"

#include <algorithm>

#include "core/error.h"
#include "core/text.h"
#include "database/dao/mcp.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

namespace vellmar::tools {

bool metadata_readable(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st);
}

namespace {

bool non_blank_string(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  return v && v->is_string() && !text::trim(std::string_view(v->get_string())).empty();
}

}  // namespace

void validate_mcp_server_spec(const json::value& definition) {
  if (!definition.is_object()) throw AppError::mcp_validation("MCP 服务器连接定义必须为 JSON 对象");
  const json::object& obj = definition.get_object();
  std::string_view type = "stdio";
  if (const json::value* t = obj.if_contains("type"); t && t->is_string()) type = t->get_string();
  if (type == "stdio") {
    if (!non_blank_string(obj, "command")) throw AppError::mcp_validation("stdio 类型的 MCP 服务器缺少 command 字段");
  } else if (type == "http") {
    if (!non_blank_string(obj, "url")) throw AppError::mcp_validation("http 类型的 MCP 服务器缺少 url 字段");
  } else if (type == "sse") {
    if (!non_blank_string(obj, "url")) throw AppError::mcp_validation("sse 类型的 MCP 服务器缺少 url 字段");
  } else {
    throw AppError::mcp_validation("MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）");
  }
}

std::string_view effective_mcp_server_type(const json::value& definition) {
  if (!definition.is_object()) return "stdio";
  const json::object& obj = definition.get_object();
  if (const json::value* t = obj.if_contains("type"); t && t->is_string() && t->get_string() != "stdio")
    return t->get_string();
  if (non_blank_string(obj, "command")) return "stdio";
  if (non_blank_string(obj, "url")) return "http";
  return "stdio";
}

bool McpImportBase::is_unreadable(std::string_view id) const {
  return std::find(unreadable_ids.begin(), unreadable_ids.end(), id) != unreadable_ids.end();
}

McpImportBase collect_unreadable_mcp_ids(database::LoadedRows<model::McpServer> loaded) {
  McpImportBase base;
  for (auto& [id, server] : loaded.rows) base.servers.insert_or_assign(id, std::move(server));
  for (auto& row : loaded.unreadable) base.unreadable_ids.push_back(std::move(row.id_));
  return base;
}

std::optional<model::McpServer> take_stored_mcp_server(McpImportBase& base, std::string_view id) {
  auto* slot = base.servers.find(id);
  if (!slot || !*slot) return std::nullopt;
  std::optional<model::McpServer> out = std::move(*slot);
  slot->reset();
  return out;
}

AppError import_skipped_error(std::size_t count, std::string_view tool, const std::vector<std::string>& notes) {
  return AppError::invalid_input(fmt::format("Imported {} {} MCP servers; skipped {}. Native configurations were preserved.",
                                             count, tool, fmt::join(notes, "; ")));
}

void remove_string_from_json_array(json::array& array, std::string_view text) {
  auto it = std::remove_if(array.begin(), array.end(),
                           [&](const json::value& v) { return v.is_string() && v.get_string() == text; });
  array.erase(it, array.end());
}

McpImportRun::McpImportRun(const database::Database& db, model::AppType app)
    : db_(db), app_(app), base_(collect_unreadable_mcp_ids(database::McpServerTable(db).get_all_mcp_servers())) {}

bool McpImportRun::skip_unreadable(std::string_view id) {
  if (!base_.is_unreadable(id)) return false;
  skip(fmt::format("'{}': stored server is unreadable", id));
  return true;
}

bool McpImportRun::check_spec(std::string_view id, const json::value& definition) {
  try {
    validate_mcp_server_spec(definition);
    return true;
  } catch (const AppError&) {
    skip(fmt::format("'{}': invalid transport configuration", id));
    return false;
  }
}

void McpImportRun::skip(std::string note) { skipped_.push_back(std::move(note)); }

void McpImportRun::save(const std::string& id, json::value definition, bool enabled,
                        const std::function<bool(const json::value&, const json::value&)>& same,
                        const std::function<void(model::McpServer&)>& fill_new) {
  if (std::optional<model::McpServer> stored = take_stored_mcp_server(base_, id)) {
    if (!same(stored->server_, definition)) {
      skip(fmt::format("'{}': conflicts with an existing server", id));
      return;
    }
    *model::app_flag(stored->apps_, app_) = enabled;
    database::McpServerTable(db_).save_mcp_server(*stored);
    return;
  }
  model::McpServer server;
  server.id_ = id;
  server.name_ = id;
  server.server_ = std::move(definition);
  *model::app_flag(server.apps_, app_) = enabled;
  if (fill_new) fill_new(server);
  database::McpServerTable(db_).save_mcp_server(server);
  ++created_;
}

std::size_t McpImportRun::finish(std::string_view tool) const {
  if (skipped_.empty()) return created_;
  for (const std::string& note : skipped_) spdlog::warn("[mcp] {} MCP import skipped {}", tool, note);
  throw import_skipped_error(created_, tool, skipped_);
}

}  // namespace vellmar::tools
