#include "tools/agy/agy_mcp.h"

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
#include "support/temp_home.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

// The document as the writer renders it, from compact JSON.
std::string pretty(std::string_view compact) { return json::to_pretty(json::parse(compact)); }

class AgyMcp : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path path = get_agy_mcp_path();

  void upsert(std::string_view id, AgyMcpMode mode, std::optional<std::string_view> spec_json) {
    std::optional<json::value> definition;
    if (spec_json) definition = json::parse(*spec_json);
    upsert_agy_mcp_server(path, id, mode, definition ? &*definition : nullptr);
  }
};

TEST_F(AgyMcp, FileLivesInGeminiConfigNotInTheAntigravityFolder) {
  EXPECT_EQ(get_agy_user_config_dir(), home.path() / ".gemini" / "config");
  EXPECT_EQ(path, home.path() / ".gemini" / "config" / "mcp_config.json");
}

TEST_F(AgyMcp, ReadsMissingAndBlankFilesAsEmptyAndRefusesBadShapes) {
  EXPECT_EQ(json::to_compact(read_agy_mcp_config(path)), R"({"mcpServers":{}})");
  write_file(path, "  \n\t");
  EXPECT_EQ(json::to_compact(read_agy_mcp_config(path)), R"({"mcpServers":{}})");
  write_file(path, R"({"other":1})");
  EXPECT_EQ(json::to_compact(read_agy_mcp_config(path)), R"({"other":1})");

  struct Case {
    const char* content;
    const char* error;
  } cases[] = {
      {"{\"mcpServers\": {},}", "配置错误: Invalid Antigravity MCP JSON"},
      {"// note\n{}", "配置错误: Invalid Antigravity MCP JSON"},
      {"[]", "配置错误: Invalid Antigravity mcpServers object"},
      {R"({"mcpServers": []})", "配置错误: Invalid Antigravity mcpServers object"},
      {R"({"mcpServers": null})", "配置错误: Invalid Antigravity mcpServers object"},
  };
  for (const Case& c : cases) {
    write_file(path, c.content);
    EXPECT_EQ(error_display([&] { read_agy_mcp_config(path); }), c.error) << c.content;
    // No mode writes over a file it cannot read.
    EXPECT_EQ(error_display([&] { upsert("s", AgyMcpMode::Remove, std::nullopt); }), c.error);
    EXPECT_EQ(read_file(path), c.content);
  }

  write_file(path, "{\"a\": \"\xff\"}");
  EXPECT_EQ(error_display([&] { read_agy_mcp_config(path); }).rfind("IO 错误: " + path.string() + ": ", 0), 0u);
}

TEST_F(AgyMcp, WritesEachModeKeepingWhatItDoesNotOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    AgyMcpMode mode;
    std::optional<std::string> definition;
    std::string after;  // compact form of the expected document
  } cases[] = {
      {"http server into a missing file: removing type moves headers into its place", std::nullopt,
       AgyMcpMode::Upsert, R"({"type":"http","url":"u","headers":{"A":"b"}})",
       R"({"mcpServers":{"s":{"headers":{"A":"b"},"url":"u","disabled":false}}})"},
      {"native serverUrl entry: url replaces it, its own keys stay", R"({"mcpServers":{"s":{"serverUrl":"old","timeout":5}}})",
       AgyMcpMode::Upsert, R"({"type":"http","url":"new"})", R"({"mcpServers":{"s":{"url":"new","timeout":5,"disabled":false}}})"},
      {"stdio definition without type over an entry: owned keys go, cwd and extras stay",
       R"({"theme":"dark","mcpServers":{"a":{"url":"x"},"s":{"command":"old","env":{"K":"v"},"cwd":"/old","timeout":5,"disabled":true},"z":{}}})",
       AgyMcpMode::Upsert, R"({"command":"npx","args":["-y","pkg"]})",
       R"({"theme":"dark","mcpServers":{"a":{"url":"x"},"s":{"args":["-y","pkg"],"timeout":5,"cwd":"/old","command":"npx","disabled":false},"z":{}}})"},
      {"definition cwd, enabled and streamable-http type", R"({"mcpServers":{"s":{"cwd":"/old","note":"n"}}})", AgyMcpMode::Upsert,
       R"({"type":"streamable-http","url":"u","cwd":"/new","enabled":true})",
       R"({"mcpServers":{"s":{"cwd":"/new","note":"n","url":"u","disabled":false}}})"},
      {"blank file gets a proper document", "  \n", AgyMcpMode::Upsert, R"({"command":"c"})",
       R"({"mcpServers":{"s":{"command":"c","disabled":false}}})"},
      {"disable marks the entry in place", R"({"mcpServers":{"s":{"command":"c","disabled":false,"x":1}}})", AgyMcpMode::Disable,
       std::nullopt, R"({"mcpServers":{"s":{"command":"c","disabled":true,"x":1}}})"},
      {"disable of a server without an entry rewrites the file unchanged", R"({"k":[1,2],"mcpServers":{"o":{}}})",
       AgyMcpMode::Disable, std::nullopt, R"({"k":[1,2],"mcpServers":{"o":{}}})"},
      {"disable into a missing file creates an empty configuration", std::nullopt, AgyMcpMode::Disable, std::nullopt,
       R"({"mcpServers":{}})"},
      {"remove takes the entry out, the last one moves into its place",
       R"({"mcpServers":{"s":{"command":"c"},"b":{},"c":{}},"tail":true})", AgyMcpMode::Remove, std::nullopt,
       R"({"mcpServers":{"c":{},"b":{}},"tail":true})"},
      {"remove adds a missing mcpServers", R"({"other":1})", AgyMcpMode::Remove, std::nullopt,
       R"({"other":1,"mcpServers":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    sfs::remove(path, ec);
    if (c.before) write_file(path, *c.before);
    upsert("s", c.mode, c.definition ? std::optional<std::string_view>(*c.definition) : std::nullopt);
    EXPECT_EQ(read_file(path), pretty(c.after));
  }
}

TEST_F(AgyMcp, RefusesWithoutTouchingTheFile) {
  const std::string before = "{\"mcpServers\": {\"bad\": 3, \"s\": {\"command\": \"c\"}}}\n";
  struct Case {
    const char* id;
    AgyMcpMode mode;
    std::optional<std::string> definition;
    std::string error;
  } cases[] = {
      {"s", AgyMcpMode::Upsert, R"({"type":"sse","url":"u"})", "配置错误: Antigravity supports stdio and streamable HTTP, not SSE"},
      {"s", AgyMcpMode::Upsert, R"({"type":"stdio","command":"  "})", "MCP 校验失败: stdio 类型的 MCP 服务器缺少 command 字段"},
      {"s", AgyMcpMode::Upsert, R"({"type":"ws","url":"u"})",
       "MCP 校验失败: MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）"},
      {"s", AgyMcpMode::Upsert, "[1]", "MCP 校验失败: MCP 服务器连接定义必须为 JSON 对象"},
      {"bad", AgyMcpMode::Upsert, R"({"command":"c"})", "配置错误: Invalid Antigravity MCP entry"},
      {"bad", AgyMcpMode::Disable, std::nullopt, "配置错误: Invalid Antigravity MCP entry"},
  };
  for (const Case& c : cases) {
    write_file(path, before);
    EXPECT_EQ(error_display([&] { upsert(c.id, c.mode, c.definition ? std::optional<std::string_view>(*c.definition) : std::nullopt); }),
              c.error);
    EXPECT_EQ(read_file(path), before);
  }
  // An upsert needs the settings it writes.
  EXPECT_EQ(error_display([&] { upsert("s", AgyMcpMode::Upsert, std::nullopt); }).rfind("无效输入: ", 0), 0u);
  EXPECT_EQ(read_file(path), before);
  // A non-object entry can still be removed.
  upsert("bad", AgyMcpMode::Remove, std::nullopt);
  EXPECT_EQ(read_file(path), pretty(R"({"mcpServers":{"s":{"command":"c"}}})"));
}

TEST_F(AgyMcp, SyncWritesWithASpecAndDisablesWithout) {
  json::value definition = json::parse(R"({"command":"c"})");
  sync_agy_mcp_server("s", &definition);
  EXPECT_EQ(read_file(path), pretty(R"({"mcpServers":{"s":{"command":"c","disabled":false}}})"));
  sync_agy_mcp_server("s", nullptr);
  EXPECT_EQ(read_file(path), pretty(R"({"mcpServers":{"s":{"command":"c","disabled":true}}})"));
  sync_agy_mcp_server("s", &definition);
  EXPECT_EQ(read_file(path), pretty(R"({"mcpServers":{"s":{"command":"c","disabled":false}}})"));
}

TEST_F(AgyMcp, NewFileIsOwnerOnlyAndARewriteKeepsTheMode) {
  json::value definition = json::parse(R"({"command":"c","env":{"TOKEN":"secret"}})");
  sync_agy_mcp_server("s", &definition);
  EXPECT_EQ(sfs::status(path).permissions() & sfs::perms::all, sfs::perms::owner_read | sfs::perms::owner_write);
  sfs::permissions(path, sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read | sfs::perms::others_read);
  sync_agy_mcp_server("s", nullptr);
  EXPECT_EQ(sfs::status(path).permissions() & sfs::perms::all,
            sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read | sfs::perms::others_read);
}

TEST_F(AgyMcp, ChainStepRestoresTheFileWhenTheContinuationFails) {
  json::value definition = json::parse(R"({"command":"c"})");
  auto failing = [] { throw AppError::database("disk full"); };

  // A file the step created is deleted again.
  EXPECT_EQ(error_display([&] { agy_mcp_chain_step("s", AgyMcpMode::Upsert, &definition, failing); }), "数据库错误: disk full");
  EXPECT_FALSE(sfs::exists(path));

  // An existing file comes back byte for byte, layout included, in every mode.
  const std::string before = "{\r\n    \"mcpServers\": {\"s\": {\"url\": \"u\", \"disabled\": false}},\r\n    \"x\": 1\r\n}\r\n";
  for (AgyMcpMode mode : {AgyMcpMode::Upsert, AgyMcpMode::Disable, AgyMcpMode::Remove}) {
    write_file(path, before);
    EXPECT_EQ(error_display([&] { agy_mcp_chain_step("s", mode, &definition, failing); }), "数据库错误: disk full");
    EXPECT_EQ(read_file(path), before);
  }

  // A fault that is not an AppError also restores the file and goes on outward.
  EXPECT_THROW(agy_mcp_chain_step("s", AgyMcpMode::Remove, nullptr, [] { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(read_file(path), before);

  // On success the continuation runs after the write.
  std::string seen;
  agy_mcp_chain_step("s", AgyMcpMode::Disable, nullptr, [&] { seen = read_file(path); });
  EXPECT_EQ(seen, pretty(R"({"mcpServers":{"s":{"url":"u","disabled":true}},"x":1})"));
  EXPECT_EQ(read_file(path), seen);
}

TEST_F(AgyMcp, ChainStepKeepsSomeoneElsesLaterChange) {
  write_file(path, R"({"mcpServers":{}})");
  std::string error = error_display([&] {
    agy_mcp_chain_step("s", AgyMcpMode::Remove, nullptr, [&] {
      write_file(path, "{\"theirs\": true}");
      throw AppError::database("late");
    });
  });
  EXPECT_EQ(error.rfind("Config update failed (数据库错误: late); restoring ", 0), 0u) << error;
  EXPECT_NE(error.find("refusing to roll back"), std::string::npos);
  EXPECT_EQ(read_file(path), "{\"theirs\": true}");
}

TEST_F(AgyMcp, EditWrapperHandsThePathToTheCallersEdit) {
  sfs::path seen;
  agy_mcp_edit([&](const sfs::path& p) { seen = p; }, [] {});
  EXPECT_EQ(seen, path);
  EXPECT_EQ(error_display([&] {
              agy_mcp_edit([](const sfs::path&) { throw AppError::config("edit failed"); },
                           [] { ADD_FAILURE() << "continuation ran after a failed edit"; });
            }),
            "配置错误: edit failed");
}

class AgyMcpImport : public AgyMcp {
 protected:
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  model::McpServer stored(const std::string& id) {
    auto loaded = database::McpServerTable(db).get_all_mcp_servers();
    const model::McpServer* s = loaded.rows.find(id);
    EXPECT_NE(s, nullptr) << id;
    return s ? *s : model::McpServer{};
  }
};

TEST_F(AgyMcpImport, CreatesServersFromNativeEntries) {
  write_file(path, R"({"mcpServers": {"s": {"serverUrl": "u", "disabled": true}, "t": {"command": "c", "disabled": "yes"}}})");
  EXPECT_EQ(import_agy_mcp_servers(db), 2u);
  model::McpServer s = stored("s");
  EXPECT_EQ(json::to_compact(s.server_), R"({"url":"u","type":"http"})");
  EXPECT_EQ(s.name_, "s");
  EXPECT_FALSE(s.apps_.agy_);
  model::McpServer t = stored("t");
  EXPECT_EQ(json::to_compact(t.server_), R"({"command":"c","type":"stdio"})");
  EXPECT_TRUE(t.apps_.agy_);
  model::McpApps only_agy;
  only_agy.agy_ = true;
  EXPECT_EQ(t.apps_, only_agy);
  // The import never writes the tool's file.
  EXPECT_EQ(read_file(path), R"({"mcpServers": {"s": {"serverUrl": "u", "disabled": true}, "t": {"command": "c", "disabled": "yes"}}})");
}

TEST_F(AgyMcpImport, MatchesStoredServersOnTheOwnedKeysAndSkipsTheRest) {
  model::McpServer same;
  same.id_ = "same";
  same.name_ = "Kept Name";
  same.server_ = json::parse(R"({"type":"stdio","command":"c","cwd":"/stored"})");
  same.apps_.claude_ = true;
  same.apps_.agy_ = true;
  database::McpServerTable(db).save_mcp_server(same);
  model::McpServer other = same;
  other.id_ = "other";
  database::McpServerTable(db).save_mcp_server(other);
  {
    auto conn = db.lock_conn();
    sqlite3_exec(conn, "INSERT INTO mcp_servers (id, name, server_config, tags) VALUES ('broken', 'B', '{', '[]')",
                 nullptr, nullptr, nullptr);
  }
  write_file(path, R"({"mcpServers": {
    "same": {"command": "c", "cwd": "/elsewhere", "disabled": true},
    "broken": {"command": "c"},
    "bad": {"type": "sse"},
    "other": {"command": "different"},
    "new": {"url": "https://h/mcp"}
  }})");
  EXPECT_EQ(error_display([&] { import_agy_mcp_servers(db); }),
            "无效输入: Imported 1 Antigravity MCP servers; skipped 'broken': stored server is unreadable; 'bad': invalid "
            "transport configuration; 'other': conflicts with an existing server. Native configurations were preserved.");
  model::McpServer after = stored("same");
  EXPECT_EQ(after.name_, "Kept Name");
  EXPECT_EQ(json::to_compact(after.server_), R"({"type":"stdio","command":"c","cwd":"/stored"})");
  EXPECT_FALSE(after.apps_.agy_);
  EXPECT_TRUE(after.apps_.claude_);
  EXPECT_TRUE(stored("other").apps_.agy_);
  EXPECT_EQ(json::to_compact(stored("new").server_), R"({"url":"https://h/mcp","type":"http"})");
}

TEST_F(AgyMcpImport, BadFileFailsAndMissingFileImportsNothing) {
  write_file(path, "{");
  EXPECT_EQ(error_display([&] { import_agy_mcp_servers(db); }), "配置错误: Invalid Antigravity MCP JSON");
  sfs::remove(path);
  EXPECT_EQ(import_agy_mcp_servers(db), 0u);
  EXPECT_TRUE(database::McpServerTable(db).get_all_mcp_servers().rows.empty());
}

}  // namespace
