#include "tools/workbuddy/workbuddy_mcp.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "model/mcp_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/workbuddy/workbuddy_config.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::read_file;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

// The document as the writer renders it, from compact JSON.
std::string pretty(std::string_view compact) { return json::to_pretty(json::parse(compact), true); }

class WorkBuddyMcp : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv env{"WORKBUDDY_CONFIG_DIR", nullptr};
  sfs::path path = get_workbuddy_mcp_path();

  void upsert(std::string_view id, std::optional<std::string_view> spec_json) {
    std::optional<json::value> definition;
    if (spec_json) definition = json::parse(*spec_json);
    upsert_workbuddy_mcp_server(path, id, definition ? &*definition : nullptr);
  }
};

TEST_F(WorkBuddyMcp, FileFollowsTheConfigFolderVariable) {
  EXPECT_EQ(path, home.path() / ".workbuddy" / "mcp.json");
  {
    ScopedEnv dir{"WORKBUDDY_CONFIG_DIR", "  /srv/wb  "};
    EXPECT_EQ(tools::get_workbuddy_config_dir(), sfs::path("/srv/wb"));
    EXPECT_EQ(get_workbuddy_mcp_path(), sfs::path("/srv/wb/mcp.json"));
  }
  ScopedEnv blank{"WORKBUDDY_CONFIG_DIR", " \t"};
  EXPECT_EQ(tools::get_workbuddy_config_dir(), home.path() / ".workbuddy");
}

TEST_F(WorkBuddyMcp, ReadsEmptyFormsAsNoServersAndRefusesBadShapes) {
  EXPECT_EQ(json::to_compact(read_workbuddy_mcp_json(path)), R"({"mcpServers":{}})");
  for (const char* empty : {"", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF \r\n\t"}) {
    write_file(path, empty);
    EXPECT_EQ(json::to_compact(read_workbuddy_mcp_json(path)), R"({"mcpServers":{}})");
  }
  write_file(path, "\xEF\xBB\xBF\n {\"x\": 1}\n");
  EXPECT_EQ(json::to_compact(read_workbuddy_mcp_json(path)), R"({"x":1})");

  struct Case {
    const char* content;
    const char* error;
  } cases[] = {
      {"{\"mcpServers\": {", "配置错误: Invalid WorkBuddy MCP JSON"},
      {"[{}]", "配置错误: Invalid WorkBuddy mcpServers object"},
      {R"({"mcpServers": "x"})", "配置错误: Invalid WorkBuddy mcpServers object"},
  };
  for (const Case& c : cases) {
    write_file(path, c.content);
    EXPECT_EQ(error_display([&] { read_workbuddy_mcp_json(path); }), c.error);
    EXPECT_EQ(error_display([&] { upsert("s", R"({"command":"c"})"); }), c.error);
    EXPECT_EQ(read_file(path), c.content);
  }
}

TEST_F(WorkBuddyMcp, WritesAndRemovesEntriesKeepingWorkBuddysOwnMembers) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file (and no folder)
    std::optional<std::string> definition;    // nullopt: removal
    std::string after;                  // compact form of the expected document
  } cases[] = {
      {"write into a missing file", std::nullopt, R"({"command":"npx","args":["a"]})",
       R"({"mcpServers":{"s":{"command":"npx","args":["a"],"type":"stdio"}}})"},
      {"over a disabled remote entry: disabled goes, description and timeout stay",
       R"({"mcpServers":{"s":{"type":"remote","url":"u","headers":{"A":"b"},"disabled":true,"description":"d","timeout":10}}})",
       R"({"type":"http","url":"u2","headers":{"B":"c"}})",
       R"({"mcpServers":{"s":{"timeout":10,"description":"d","type":"http","url":"u2","headers":{"B":"c"}}}})"},
      {"a definition member replaces the entry's in place", R"({"mcpServers":{"s":{"description":"old","x":1}}})",
       R"({"command":"c","description":"new"})",
       R"({"mcpServers":{"s":{"description":"new","x":1,"command":"c","type":"stdio"}}})"},
      {"streamable-http is written as http, other root members stay", R"({"other":1})",
       R"({"type":"streamable-http","url":"u"})", R"({"other":1,"mcpServers":{"s":{"type":"http","url":"u"}}})"},
      {"a new id goes to the end", R"({"mcpServers":{"a":{"command":"a"}}})", R"({"url":"u"})",
       R"({"mcpServers":{"a":{"command":"a"},"s":{"url":"u","type":"http"}}})"},
      {"removing the first of three moves the last into its place",
       R"({"mcpServers":{"s":{"command":"c"},"b":{},"c":{}},"z":0})", std::nullopt, R"({"mcpServers":{"c":{},"b":{}},"z":0})"},
      {"a non-object entry can be removed", R"({"mcpServers":{"s":7}})", std::nullopt, R"({"mcpServers":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(path.parent_path());
    if (c.before) write_file(path, *c.before);
    upsert("s", c.definition ? std::optional<std::string_view>(*c.definition) : std::nullopt);
    EXPECT_EQ(read_file(path), pretty(c.after));
  }
}

TEST_F(WorkBuddyMcp, RemovingAnAbsentServerWritesNothing) {
  upsert("s", std::nullopt);
  EXPECT_FALSE(sfs::exists(path.parent_path()));
  const std::string before = "{\"mcpServers\":{\"o\":{}},\"x\":1}";
  write_file(path, before);
  upsert("s", std::nullopt);
  EXPECT_EQ(read_file(path), before);
}

TEST_F(WorkBuddyMcp, RefusesWithoutTouchingTheFile) {
  const std::string before = R"({"mcpServers":{"conn":{"managedBy":"connector","url":"u"},"bad":[1]}})";
  struct Case {
    const char* id;
    std::optional<std::string> definition;
    std::string error;
  } cases[] = {
      {"conn", R"({"command":"c"})", "无效输入: WorkBuddy MCP server 'conn' is managed by a WorkBuddy connector"},
      {"conn", std::nullopt, "无效输入: WorkBuddy MCP server 'conn' is managed by a WorkBuddy connector"},
      {"bad", R"({"command":"c"})", "配置错误: Invalid WorkBuddy MCP entry"},
      {"new", R"({"type":"http"})", "MCP 校验失败: http 类型的 MCP 服务器缺少 url 字段"},
      {"new", R"({"type":"HTTP","url":"u"})",
       "MCP 校验失败: MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）"},
      {"new", R"("npx")", "MCP 校验失败: MCP 服务器连接定义必须为 JSON 对象"},
  };
  for (const Case& c : cases) {
    write_file(path, before);
    EXPECT_EQ(error_display([&] { upsert(c.id, c.definition ? std::optional<std::string_view>(*c.definition) : std::nullopt); }),
              c.error);
    EXPECT_EQ(read_file(path), before);
  }
}

TEST_F(WorkBuddyMcp, StandaloneWriteCreatesFolderAndFile) {
  json::value definition = json::parse(R"({"command":"c"})");
  sync_server_to_workbuddy("s", &definition);
  EXPECT_EQ(read_file(path), pretty(R"({"mcpServers":{"s":{"command":"c","type":"stdio"}}})"));
  EXPECT_EQ(sfs::status(path).permissions() & sfs::perms::all, sfs::perms::owner_read | sfs::perms::owner_write);
  EXPECT_EQ(sfs::status(path.parent_path()).permissions() & sfs::perms::all, sfs::perms::owner_all);
  sync_server_to_workbuddy("s", nullptr);
  EXPECT_EQ(read_file(path), pretty(R"({"mcpServers":{}})"));
}

TEST_F(WorkBuddyMcp, ChainStepRestoresTheFileWhenTheContinuationFails) {
  json::value definition = json::parse(R"({"url":"u"})");
  auto failing = [] { throw AppError::database("locked"); };

  EXPECT_EQ(error_display([&] { workbuddy_mcp_chain_step("s", &definition, failing); }), "数据库错误: locked");
  EXPECT_FALSE(sfs::exists(path));

  const std::string before = "\xEF\xBB\xBF{\r\n\t\"mcpServers\": {\"s\": {\"command\": \"old\", \"disabled\": true}}\r\n}";
  for (SpecRef s : {static_cast<SpecRef>(&definition), static_cast<SpecRef>(nullptr)}) {
    write_file(path, before);
    EXPECT_EQ(error_display([&] { workbuddy_mcp_chain_step("s", s, failing); }), "数据库错误: locked");
    EXPECT_EQ(read_file(path), before);
  }
  EXPECT_THROW(workbuddy_mcp_chain_step("s", &definition, [] { throw std::logic_error("fault"); }), std::logic_error);
  EXPECT_EQ(read_file(path), before);

  std::string seen;
  workbuddy_mcp_chain_step("s", &definition, [&] { seen = read_file(path); });
  EXPECT_EQ(seen, pretty(R"({"mcpServers":{"s":{"url":"u","type":"http"}}})"));
}

TEST_F(WorkBuddyMcp, EditWrapperHandsThePathToTheCallersEdit) {
  sfs::path seen;
  bool continued = false;
  workbuddy_mcp_edit([&](const sfs::path& p) { seen = p; }, [&] { continued = true; });
  EXPECT_EQ(seen, path);
  EXPECT_TRUE(continued);
}

class WorkBuddyMcpImport : public WorkBuddyMcp {
 protected:
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  std::optional<model::McpServer> stored(const std::string& id) {
    auto loaded = database::McpServerTable(db).get_all_mcp_servers();
    const model::McpServer* s = loaded.rows.find(id);
    return s ? std::optional(*s) : std::nullopt;
  }
};

TEST_F(WorkBuddyMcpImport, CreatesServersAndPassesConnectorsOver) {
  write_file(path, R"({"mcpServers": {
    "off": {"type": "remote", "url": "u", "disabled": true, "description": " Docs ", "timeout": 3},
    "on": {"command": "c", "description": "   "},
    "conn": {"managedBy": "connector", "url": "x"}
  }})");
  EXPECT_EQ(import_mcp_from_workbuddy(db), 2u);
  auto off = stored("off");
  ASSERT_TRUE(off);
  EXPECT_EQ(json::to_compact(off->server_), R"({"type":"http","url":"u"})");
  EXPECT_EQ(off->apps_, model::McpApps{});
  EXPECT_EQ(off->description_, " Docs ");
  auto on = stored("on");
  ASSERT_TRUE(on);
  EXPECT_EQ(json::to_compact(on->server_), R"({"type":"stdio","command":"c"})");
  EXPECT_TRUE(on->apps_.workbuddy_);
  EXPECT_FALSE(on->description_);
  EXPECT_FALSE(stored("conn"));
}

TEST_F(WorkBuddyMcpImport, MatchesStoredServersAndReportsWhatItSkipped) {
  model::McpServer same;
  same.id_ = "same";
  same.name_ = "Same";
  same.server_ = json::parse(R"({"command":"c","args":["x"],"type":"stdio"})");
  same.apps_.codex_ = true;
  database::McpServerTable(db).save_mcp_server(same);
  model::McpServer other = same;
  other.id_ = "other";
  database::McpServerTable(db).save_mcp_server(other);
  const std::string file = R"({"mcpServers": {
    "same": {"type": "stdio", "args": ["x"], "command": "c", "note": 1},
    "bad1": {"type": "sse"},
    "other": {"command": "c", "args": ["y"]},
    "bad2": 5,
    "new": {"url": "u"}
  }})";
  write_file(path, file);
  EXPECT_EQ(error_display([&] { import_mcp_from_workbuddy(db); }),
            "无效输入: Imported 1 WorkBuddy MCP servers; skipped 'bad1': invalid transport configuration; 'other': "
            "conflicts with an existing server; 'bad2': invalid transport configuration. Native configurations were "
            "preserved.");
  auto after = stored("same");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->apps_.workbuddy_);
  EXPECT_TRUE(after->apps_.codex_);
  EXPECT_EQ(json::to_compact(after->server_), R"({"command":"c","args":["x"],"type":"stdio"})");
  EXPECT_FALSE(stored("other")->apps_.workbuddy_);
  ASSERT_TRUE(stored("new"));
  EXPECT_TRUE(stored("new")->apps_.workbuddy_);
  EXPECT_EQ(read_file(path), file);  // the import never writes the tool's file
}

}  // namespace
