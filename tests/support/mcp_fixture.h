// A temporary home with a real database file, and shortcuts for MCP writer tests: servers, raw SQL
// (triggers that make one kind of row write fail) and file inspection.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "model/mcp_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vellmar::mcp::test {

namespace sfs = std::filesystem;
using vellmar::testing::read_file;
using vellmar::testing::write_file;

inline model::McpServer make_server(std::string id, std::string_view definition_json) {
  model::McpServer s;
  s.id_ = id;
  s.name_ = id;
  s.server_ = json::value(json::parse(definition_json), {});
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

inline ino_t inode_of(const sfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

class McpFileTest : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  vellmar::testing::ScopedEnv no_copilot_home{"COPILOT_HOME", nullptr};
  vellmar::testing::ScopedEnv no_codebuddy_dir{"CODEBUDDY_CONFIG_DIR", nullptr};
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  void sql(const std::string& text) {
    auto conn = db.lock_conn();
    database::exec(conn, text.c_str());
  }
  // Makes every INSERT, UPDATE or DELETE of MCP rows fail inside SQLite.
  void fail_mcp_writes(std::string_view op) {
    sql("CREATE TRIGGER fail_" + std::string(op) + " BEFORE " + std::string(op) +
        " ON mcp_servers BEGIN SELECT RAISE(ABORT, 'mcp row write refused'); END;");
  }
  std::optional<model::McpServer> stored(std::string_view id) {
    auto all = database::McpServerTable(db).get_all_mcp_servers();
    if (const auto* s = all.rows.find(id)) return *s;
    return std::nullopt;
  }
};

}  // namespace vellmar::mcp::test
