// The MCP service: the list of MCP servers in the database and their projection into every application's
// own configuration.
//
// The chain applications (VoziRid Code, ZCode, Pi, Antigravity, Kimi Code, DeepSeek Harness, CodeBuddy,
// WorkBuddy, Oh My Pi, Copilot CLI) change together with the database row in one guarded write chain that
// puts their files back when anything fails (mcp/chains.h). The simple applications (projection.h) are
// written after the database, one after another, without rollback.
//
// The service is one object, built with the application's core state on its database handle and reached by
// the commands through that state. It keeps no copy of the data: every operation reads the database afresh
// and runs on the caller's thread. An upsert, delete or toggle holds a lock of its server id (kept by the
// service) from reading the stored row to the last file write, so calls on one server run one after another
// and the files end with the stored definition; calls on different servers run side by side, each tool
// file edited under its own lock. The commands hold the per-application switch lock around toggles and
// resyncs.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_type.h"
#include "core/json.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "model/mcp_server.h"
#include "services/mcp/projection.h"

namespace vellmar::services::mcp {

// A stored row that cannot be decoded: its id and name columns and the decoding error's text.
using UnreadableMcpServer = database::UnreadableRow;

json::value unreadable_mcp_server_to_json(const UnreadableMcpServer& row);

// The outcome of a resync of one application.
struct McpResyncResult {
  std::string app;
  bool ok = false;
  std::optional<std::string> error;

  // {"app", "ok"} and "error" only when there is one.
  json::value to_json() const;
  bool operator==(const McpResyncResult&) const = default;
};

using McpServerMap = database::OrderedMap<model::McpServer>;

// The stored server of `id`, or none. An id whose row cannot be decoded is AppError::Database with that
// row's error ("数据库错误: {}").
std::optional<model::McpServer> find_stored_mcp_server(const database::LoadedRows<model::McpServer>& stored,
                                                       std::string_view id);

class McpService {
 public:
  // `claude_layer`: the managed Claude Code accounts' follow-up of Claude Code's servers (projection.h);
  // none leaves the accounts alone.
  explicit McpService(database::Database db, std::shared_ptr<ClaudeSharedLayerSync> claude_layer = nullptr);
  McpService(const McpService&) = delete;
  McpService& operator=(const McpService&) = delete;

  // The readable servers by id, ordered by name, then id.
  McpServerMap get_all_servers() const;
  // The stored rows that cannot be decoded.
  std::vector<UnreadableMcpServer> get_unreadable_servers() const;

  // Saves the server: the chain applications' files and the row in one guarded chain, then the simple
  // applications it left (entry removed) and those it is enabled for (entry written). The definition is checked by
  // each tool's writer. An id whose stored row cannot be decoded fails before anything is written.
  void upsert_server(model::McpServer server) const;
  // Deletes the server and its entries. An undecodable row is deleted alone, touching no file (true); an
  // unknown id is false.
  bool delete_server(std::string_view id) const;
  // Switches one application on or off for one server. An unknown id succeeds without effect.
  void toggle_app(std::string_view id, model::AppType app, bool enabled) const;

  // Projects all servers into `app`; never fails (the failure is in the result).
  McpResyncResult resync_app(model::AppType app) const;
  // Projects the given servers into `app`: enabled ones written; disabled ones removed from a simple
  // application and left as they are in a chain application. Every server is tried; one AppError::Message
  // "部分 MCP 服务器同步到 {app} 失败: ..." at the end names those that failed.
  void sync_servers_to_app(const McpServerMap& servers, model::AppType app) const;
  // `sync_servers_to_app` with every stored server.
  void sync_all_servers_to_app(model::AppType app) const;
  // All servers into every application; AppError::Message "部分应用 MCP 同步失败: ..." when some failed.
  void sync_all_servers_to_all_apps() const;

  // Imports the servers that `app`'s own configuration declares; the number of servers that were new.
  std::size_t import_from_app(model::AppType app) const;
  // Imports from every application; the total of new servers, or AppError::Message
  // "已导入 {} 个，部分应用导入失败: ..." after importing what it could.
  std::size_t import_from_all_apps() const;

 private:
  // The lock of one server id, created on first use and kept for the life of the service.
  std::unique_lock<std::mutex> lock_server(std::string_view id) const;

  database::Database db_;
  McpProjection projection_;
  mutable std::mutex server_locks_mutex_;
  mutable std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> server_locks_;
};

}  // namespace vellmar::services::mcp
