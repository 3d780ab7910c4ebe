#include "services/mcp/import.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "database/dao/mcp.h"
#include "database/legacy_config.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/projection.h"
#include "tools/agy/agy_mcp.h"
#include "tools/codebuddy/codebuddy_mcp.h"
#include "tools/copilot/copilot_mcp.h"
#include "tools/dsh/dsh_mcp_import.h"
#include "tools/json_file_adapter.h"
#include "tools/mcp_spec.h"
#include "tools/omp/omp_mcp.h"
#include "tools/pi/pi_mcp.h"
#include "tools/workbuddy/workbuddy_mcp.h"
#include "tools/zcode/zcode_mcp.h"

namespace vellmar::services::mcp {

namespace tool = vellmar::mcp;
using app::AppType;

namespace {

// The working-map importer of `app`; none for the direct importers and the applications without MCP.
std::function<std::size_t(app::MultiAppConfig&)> working_map_importer(AppType app) {
  if (app == AppType::ZCode) return [](app::MultiAppConfig& target) { return tool::import_zcode_mcp_servers(target); };
  if (!is_simple_mcp_app(app)) return nullptr;
  return simple_mcp_writer(app).import_servers;
}

std::string display_of(const std::exception& e) {
  if (const auto* app_error = dynamic_cast<const AppError*>(&e)) return app_error->display();
  return e.what();
}

}  // namespace

std::size_t merge_mcp_import(const database::Database& db, AppType app, const app::MultiAppConfig& target) {
  if (!target.mcp_.servers_) return 0;
  tool::McpImportBase base = tool::collect_unreadable_mcp_ids(database::McpServerTable(db).get_all_mcp_servers());
  std::size_t created = 0;
  for (const auto& [id, imported] : *target.mcp_.servers_) {
    if (base.is_unreadable(id)) {
      spdlog::warn("[services::mcp] 从 {} 导入 MCP 时跳过 '{}'：库里同名的这一行读不出来", app::as_str(app), id);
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

std::size_t McpService::import_from_app(const database::Database& db, AppType app) {
  switch (app) {
    case AppType::ClaudeDesktop:
    case AppType::OpenClaw: return 0;
    case AppType::Pi: return tool::import_pi_mcp_servers(db);
    case AppType::MCode: return tool::import_json_file_mcp_servers(tool::MCODE_MCP_ADAPTER, db);
    case AppType::Kimi: return tool::import_json_file_mcp_servers(tool::KIMI_CODE_MCP_ADAPTER, db);
    case AppType::Dsh: return tool::import_dsh_mcp_servers(db);
    case AppType::Agy: return tool::import_agy_mcp_servers(db);
    case AppType::Omp: return tool::import_omp_mcp_servers(db);
    case AppType::Copilot: return tool::import_copilot_mcp_servers(db);
    case AppType::WorkBuddy: return tool::import_mcp_from_workbuddy(db);
    case AppType::CodeBuddy: return tool::import_codebuddy_mcp_servers(db);
    default: break;
  }
  app::MultiAppConfig target;
  if (working_map_importer(app)(target) == 0) return 0;
  return merge_mcp_import(db, app, target);
}

std::size_t McpService::import_from_all_apps(const database::Database& db) {
  std::size_t total = 0;
  std::vector<std::string> failures;
  for (AppType app : MCP_IMPORT_ORDER) {
    try {
      total += import_from_app(db, app);
    } catch (const std::exception& e) {
      std::string text = display_of(e);
      spdlog::warn("[services::mcp] 从 {} 导入 MCP 失败: {}", app::as_str(app), text);
      failures.push_back(fmt::format("{}: {}", app::as_str(app), text));
    }
  }
  if (failures.empty()) return total;
  throw AppError::message(fmt::format("已导入 {} 个，部分应用导入失败: {}", total, fmt::join(failures, "; ")));
}

}  // namespace vellmar::services::mcp
