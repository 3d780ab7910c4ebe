// A temporary home with a real database and the MCP files of the tools under it, for the MCP service,
// projection and import tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "model/app_type.h"
#include "model/mcp_server.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/projection.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vellmar::services::mcp::test {

namespace sfs = std::filesystem;
using model::AppType;
using vellmar::testing::read_file;
using vellmar::testing::write_file;

inline model::McpServer make_server(std::string id, std::initializer_list<AppType> apps,
                                    std::string_view definition = R"({"command":"npx","args":["-y","srv"]})") {
  model::McpServer s;
  s.id_ = id;
  s.name_ = id;
  s.server_ = json::parse(definition);
  for (AppType a : apps) *model::app_flag(s.apps_, a) = true;
  return s;
}

// The text an AppError shows, or "<no error>".
inline std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e.display();
  }
  return "<no error>";
}

inline std::optional<std::string> maybe_read(const sfs::path& p) {
  if (!sfs::exists(p)) return std::nullopt;
  return read_file(p);
}

// The "mcpServers" member of a JSON MCP file, or null when the file or the member is missing.
inline json::value mcp_servers_of(const sfs::path& p) {
  if (!sfs::exists(p)) return nullptr;
  json::value doc = json::parse(read_file(p));
  if (const json::value* servers = doc.as_object().if_contains("mcpServers")) return *servers;
  return nullptr;
}

inline const json::value* entry_of(const json::value& servers, std::string_view id) {
  return servers.is_object() ? servers.as_object().if_contains(id) : nullptr;
}

// The Claude shared-layer sync as a record of the account directories it was asked to bring in line.
struct RecordingLayerSync : ClaudeSharedLayerSync {
  std::vector<sfs::path> synced;
  void sync_account_config(const sfs::path& account_config_dir) override { synced.push_back(account_config_dir); }
};

class McpServiceTest : public ::testing::Test {
 protected:
  vellmar::testing::ScopedEnv no_kimi_home{"KIMI_CODE_HOME", nullptr};
  vellmar::testing::ScopedEnv no_workbuddy_dir{"WORKBUDDY_CONFIG_DIR", nullptr};
  vellmar::testing::ScopedEnv no_mcode_dir{"VOZIRID_DATA_DIR", nullptr};
  vellmar::testing::ScopedEnv no_mcode_dir2{"VARUD_DATA_DIR", nullptr};
  vellmar::testing::ScopedEnv no_codebuddy_dir{"CODEBUDDY_CONFIG_DIR", nullptr};
  vellmar::testing::ScopedEnv no_copilot_home{"COPILOT_HOME", nullptr};
  vellmar::testing::ScopedEnv no_dsh_home{"DSH_HOME", nullptr};
  vellmar::testing::ScopedEnv no_pi_dir{"PI_CODING_AGENT_DIR", nullptr};
  vellmar::testing::ScopedEnv no_pi_config{"PI_CONFIG_DIR", nullptr};
  vellmar::testing::ScopedEnv no_omp_profile{"OMP_PROFILE", nullptr};
  vellmar::testing::ScopedEnv no_pi_profile{"PI_PROFILE", nullptr};
  vellmar::testing::ScopedEnv no_hermes_home{"HERMES_HOME", nullptr};
  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  const McpProjection projection;
  const McpService mcp{db};

  const sfs::path kimi = home / ".kimi-code/mcp.json";
  const sfs::path workbuddy = home / ".workbuddy/mcp.json";
  const sfs::path agy = home / ".gemini/config/mcp_config.json";
  const sfs::path pi_dir = home / ".pi/agent";
  const sfs::path pi = home / ".pi/agent/mcp.json";
  const sfs::path omp = home / ".omp/agent/mcp.json";

  void sql(const std::string& text) {
    auto conn = db.lock_conn();
    database::exec(conn, text.c_str());
  }
  // A row whose connection settings are not JSON: it lists as unreadable.
  void insert_unreadable(const std::string& id) {
    sql("INSERT INTO mcp_servers (id, name, server_config) VALUES ('" + id + "', '" + id + "', 'not json')");
  }
  // Every INSERT, UPDATE or DELETE of MCP rows fails inside SQLite.
  void fail_mcp_writes(std::string_view op) {
    sql("CREATE TRIGGER fail_" + std::string(op) + " BEFORE " + std::string(op) +
        " ON mcp_servers BEGIN SELECT RAISE(ABORT, 'mcp row write refused'); END;");
  }
  std::optional<model::McpServer> stored(std::string_view id) {
    auto all = database::McpServerTable(db).get_all_mcp_servers();
    if (const auto* s = all.rows.find(id)) return *s;
    return std::nullopt;
  }
  bool unreadable_listed(std::string_view id) {
    for (const auto& row : database::McpServerTable(db).get_all_mcp_servers().unreadable)
      if (row.id_ == id) return true;
    return false;
  }
};

}  // namespace vellmar::services::mcp::test
