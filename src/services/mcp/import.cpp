#include "services/mcp/import.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "model/legacy_config.h"
#include "core/error.h"
#include "database/dao/mcp.h"
#include "database/database.h"
#include "tools/mcp_spec.h"
#include "tools/registry.h"
#include "tools/tool.h"
#include "services/mcp/mcp_service.h"

namespace vellmar::services::mcp {

using model::AppType;

std::size_t merge_mcp_import(const database::Database& db, AppType app, const model::MultiAppConfig& target) {
  if (!target.mcp_.servers_) return 0;
  tools::McpImportBase base = tools::collect_unreadable_mcp_ids(database::McpServerTable(db).get_all_mcp_servers());
  std::size_t created = 0;
  for (const auto& [id, imported] : *target.mcp_.servers_) {
    if (base.is_unreadable(id)) {
      spdlog::warn("[services::mcp] 从 {} 导入 MCP 时跳过 '{}'：库里同名的这一行读不出来", model::as_str(app), id);
      continue;
    }
    model::McpServer result;
    if (const std::optional<model::McpServer>* stored = base.servers.find(id); stored != nullptr && *stored) {
      result = **stored;
      if (bool* f = model::app_flag(result.apps_, app)) *f = true;
    } else {
      result = imported;
      ++created;
    }
    database::McpServerTable(db).save_mcp_server(result);
    base.servers.insert_or_assign(id, std::optional<model::McpServer>(std::move(result)));
  }
  return created;
}

std::size_t McpService::import_from_app(AppType app) const {
  const tools::McpWriter* writer = tools::mcp_writer(app);
  if (writer == nullptr) return 0;
  model::MultiAppConfig target;
  if (!writer->imports_into_working_map()) return writer->import_servers(db_, target);
  if (writer->import_servers(db_, target) == 0) return 0;
  return merge_mcp_import(db_, app, target);
}

std::size_t McpService::import_from_all_apps() const {
  std::size_t total = 0;
  std::vector<std::string> failures;
  for (AppType app : MCP_IMPORT_ORDER) {
    try {
      total += import_from_app(app);
    } catch (const std::exception& e) {
      std::string text = e.what();
      spdlog::warn("[services::mcp] 从 {} 导入 MCP 失败: {}", model::as_str(app), text);
      failures.push_back(fmt::format("{}: {}", model::as_str(app), text));
    }
  }
  if (failures.empty()) return total;
  throw AppError::message(fmt::format("已导入 {} 个，部分应用导入失败: {}", total, fmt::join(failures, "; ")));
}

}  // namespace vellmar::services::mcp
