#include "services/mcp/mcp_service.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "database/dao/mcp.h"
#include "services/mcp/chains.h"
#include "services/mcp/projection.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace vellmar::services::mcp {

using model::AppType;

namespace {

bool flag(const model::McpApps& apps, AppType app) {
  const bool* f = model::app_flag(apps, app);
  return f != nullptr && *f;
}

// The applications outside the write chains: the simple ones, Claude Desktop and OpenClaw. Their toggle
// stores the flag first and then writes the tool's file.
bool toggles_flag_first(AppType app) { return !model::is_mcp_chain_app(app); }

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

json::value unreadable_mcp_server_to_json(const UnreadableMcpServer& row) {
  json::object o;
  o["id"] = row.id_;
  o["name"] = row.name_;
  o["error"] = row.error_;
  return o;
}

json::value McpResyncResult::to_json() const {
  json::object o;
  o["app"] = app;
  o["ok"] = ok;
  if (error) o["error"] = *error;
  return o;
}

std::optional<model::McpServer> find_stored_mcp_server(const database::LoadedRows<model::McpServer>& stored,
                                                       std::string_view id) {
  for (const UnreadableMcpServer& row : stored.unreadable)
    if (row.id_ == id) throw AppError::database(row.error_);
  if (const model::McpServer* server = stored.rows.find(id)) return *server;
  return std::nullopt;
}

McpService::McpService(database::Database db, std::shared_ptr<ClaudeSharedLayerSync> claude_layer)
    : db_(std::move(db)), projection_(std::move(claude_layer)) {}

// An upsert, delete or toggle of a server holds its lock from reading the stored row until the last tool
// file is written, so a call never projects a definition that another call on the same server has replaced
// in the meantime. Taken before any chain or file lock (the commands' switch lock may already be held),
// never after one.
std::unique_lock<std::mutex> McpService::lock_server(std::string_view id) const {
  std::mutex* lock = nullptr;
  {
    std::lock_guard guard(server_locks_mutex_);
    auto it = server_locks_.find(id);
    if (it == server_locks_.end()) it = server_locks_.emplace(std::string(id), std::make_unique<std::mutex>()).first;
    lock = it->second.get();
  }
  return std::unique_lock(*lock);
}

McpServerMap McpService::get_all_servers() const {
  return database::McpServerTable(db_).get_all_mcp_servers().rows;
}

std::vector<UnreadableMcpServer> McpService::get_unreadable_servers() const {
  return database::McpServerTable(db_).get_all_mcp_servers().unreadable;
}

void McpService::upsert_server(model::McpServer server) const {
  const auto server_lock = lock_server(server.id_);
  const database::LoadedRows<model::McpServer> stored = database::McpServerTable(db_).get_all_mcp_servers();
  const std::optional<model::McpServer> old = find_stored_mcp_server(stored, server.id_);
  const model::McpApps old_apps = old ? old->apps_ : model::McpApps{};

  // A tool that parks disabled entries (Oh My Pi) also runs when its file still holds the old server parked
  // as disabled, so that the parked entry follows the new definition.
  bool parked = false;
  if (old) {
    for (AppType app : MCP_UPSERT_CHAIN_ORDER) {
      const tools::McpWriter* writer = tools::mcp_writer(app);
      if (writer == nullptr || !writer->parks_disabled_entries()) continue;
      if (flag(server.apps_, app) || flag(old->apps_, app)) continue;
      try {
        parked = writer->holds_parked_entry(old->id_, old->server_) || parked;
      } catch (const std::exception& e) {
        spdlog::debug("[services::mcp] {} parked-entry check of '{}' failed: {}", model::display_name(app), old->id_,
                      e.what());
      }
    }
  }
  run_mcp_upsert_chain(db_, server, old ? &*old : nullptr, parked);

  for (AppType app : SIMPLE_MCP_APPS)
    if (flag(old_apps, app) && !flag(server.apps_, app)) projection_.remove_server_from_app(server.id_, app);
  for (AppType app : SIMPLE_MCP_APPS)
    if (flag(server.apps_, app)) projection_.sync_server_to_app(server, app);
}

bool McpService::delete_server(std::string_view id) const {
  const auto server_lock = lock_server(id);
  if (database::McpServerTable(db_).get_unreadable_mcp_server(id)) {
    database::McpServerTable(db_).delete_mcp_server(id);
    return true;
  }
  database::LoadedRows<model::McpServer> stored = database::McpServerTable(db_).get_all_mcp_servers();
  const model::McpServer* found = stored.rows.find(id);
  if (found == nullptr) return false;
  const model::McpServer server = *found;

  run_mcp_delete_chain(db_, server);

  // The tools that keep disabled entries may still hold one for a server that was not enabled for them.
  for (AppType app : model::all_app_types) {
    if (flag(server.apps_, app)) continue;
    if (const tools::McpWriter* writer = tools::mcp_writer(app)) writer->drop_disabled_entry(id, server.server_);
  }
  for (AppType app : SIMPLE_MCP_APPS)
    if (flag(server.apps_, app)) projection_.remove_server_from_app(id, app);
  return true;
}

void McpService::toggle_app(std::string_view id, AppType app, bool enabled) const {
  const auto server_lock = lock_server(id);
  if (toggles_flag_first(app)) {
    std::optional<model::McpServer> row = database::McpServerTable(db_).set_mcp_server_app_enabled(id, app, enabled);
    if (!row) return;
    if (enabled) projection_.sync_server_to_app(*row, app);
    else projection_.remove_server_from_app(id, app);
    return;
  }
  const database::LoadedRows<model::McpServer> stored = database::McpServerTable(db_).get_all_mcp_servers();
  const std::optional<model::McpServer> server = find_stored_mcp_server(stored, id);
  if (!server) return;
  (void)toggle_mcp_chain_app(db_, *server, app, enabled);
}

McpResyncResult McpService::resync_app(AppType app) const {
  try {
    sync_all_servers_to_app(app);
    return {std::string(model::as_str(app)), true, std::nullopt};
  } catch (const std::exception& e) {
    std::string text = e.what();
    spdlog::warn("[services::mcp] 重新同步 MCP 到 {} 失败: {}", app_variant_name(app), text);
    return {std::string(model::as_str(app)), false, std::move(text)};
  }
}

void McpService::sync_servers_to_app(const McpServerMap& servers, AppType app) const {
  if (!model::takes_mcp(app)) return;
  const bool simple = is_simple_mcp_app(app);
  // Error text -> the ids that failed with it, in the order the texts first came up.
  database::OrderedMap<std::vector<std::string>> failures;
  for (const auto& [id, server] : servers) {
    try {
      if (flag(server.apps_, app)) projection_.sync_server_to_app(server, app);
      else if (simple) projection_.remove_server_from_app(server.id_, app);
    } catch (const std::exception& e) {
      std::string text = e.what();
      spdlog::warn("[services::mcp] 同步 MCP 服务器 '{}' 到 {} 失败: {}", server.id_, app_variant_name(app), text);
      if (std::vector<std::string>* ids = failures.find(text)) ids->push_back(server.id_);
      else failures.insert_or_assign(std::move(text), std::vector<std::string>{server.id_});
    }
  }
  if (failures.empty()) return;
  std::vector<std::string> parts;
  for (const auto& [text, ids] : failures) parts.push_back(fmt::format("{}: {}", join(ids, ", "), text));
  throw AppError::message(fmt::format("部分 MCP 服务器同步到 {} 失败: {}", model::as_str(app), join(parts, "; ")));
}

void McpService::sync_all_servers_to_all_apps() const {
  const McpServerMap servers = get_all_servers();
  std::vector<std::string> failures;
  for (AppType app : model::all_app_types) {
    try {
      sync_servers_to_app(servers, app);
    } catch (const std::exception& e) {
      std::string text = e.what();
      spdlog::warn("[services::mcp] 同步 MCP 到 {} 失败: {}", app_variant_name(app), text);
      failures.push_back(fmt::format("{}: {}", model::as_str(app), text));
    }
  }
  if (!failures.empty()) throw AppError::message(fmt::format("部分应用 MCP 同步失败: {}", join(failures, "; ")));
}

void McpService::sync_all_servers_to_app(AppType app) const {
  sync_servers_to_app(get_all_servers(), app);
}

}  // namespace vellmar::services::mcp
