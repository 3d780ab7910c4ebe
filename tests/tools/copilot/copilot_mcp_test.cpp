#include "tools/copilot/copilot_mcp.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "database/dao/mcp.h"
#include "support/log_capture.h"
#include "support/mcp_fixture.h"
#include "tools/copilot/copilot_config.h"

namespace vellmar::mcp::test {
using namespace vellmar::tools;
namespace {

class CopilotMcp : public McpFileTest {
 protected:
  sfs::path config = home / ".copilot" / "mcp-config.json";
  sfs::path options = home / ".vellmar" / "copilot-mcp-options.json";

  // The file's content in compact form, members in file order.
  static std::string compact(const sfs::path& p) { return json::to_compact(json::parse(read_file(p))); }
  void apply(std::string_view id, const CopilotMcpChange& change) { apply_copilot_mcp_change(config, options, id, change); }
  static CopilotMcpChange write(std::string_view definition) { return CopilotMcpChange::write(json::parse(definition)); }
};

TEST_F(CopilotMcp, PathsFollowCopilotHomeAsSetAndTheDataDirectory) {
  EXPECT_EQ(get_copilot_mcp_config_path(), config);
  EXPECT_EQ(get_copilot_mcp_options_path(), options);
  {
    vellmar::testing::ScopedEnv empty("COPILOT_HOME", "");
    EXPECT_EQ(tools::get_copilot_config_dir(), home / ".copilot");
  }
  vellmar::testing::ScopedEnv spaced("COPILOT_HOME", " /tmp/copilot home ");
  EXPECT_EQ(get_copilot_mcp_config_path(), sfs::path(" /tmp/copilot home ") / "mcp-config.json");
}

TEST_F(CopilotMcp, WriteIntoMissingFileCreatesLocalEntryWithDefaults) {
  apply("a", write(R"({"command":"npx","env":{"K":"v"}})"));
  EXPECT_EQ(compact(config), R"({"mcpServers":{"a":{"command":"npx","env":{"K":"v"},"type":"local","args":[],"tools":["*"]}}})");
  EXPECT_EQ(read_file(config), json::to_pretty(json::parse(read_file(config))));
  EXPECT_FALSE(sfs::exists(options));

  apply("b", write(R"({"type":"streamable-http","url":"https://h/mcp","headers":{"X":"1"}})"));
  EXPECT_EQ(json::to_compact(json::parse(read_file(config)).at("mcpServers").at("b")),
            R"({"type":"http","url":"https://h/mcp","headers":{"X":"1"},"tools":["*"]})");
}

TEST_F(CopilotMcp, WriteOverExistingEntryKeepsCopilotKeysAndDropsStaleConnectionKeys) {
  write_file(config, R"({"model":"x","mcpServers":{"z":{"url":"u"},"a":{"tools":["a"],"command":"old","timeout":5000,"cwd":"/w","extra":true,"type":"local"}},"tail":1})");
  apply("a", write(R"({"type":"http","url":"https://h"})"));
  // The connection keys leave the entry one after the other, each removal moving the last key into its
  // place; the new ones follow.
  EXPECT_EQ(compact(config),
            R"({"model":"x","mcpServers":{"z":{"url":"u"},"a":{"tools":["a"],"extra":true,"timeout":5000,"type":"http","url":"https://h"}},"tail":1})");
}

TEST_F(CopilotMcp, DisableParksToolsAndTimeoutAndTheNextWriteTakesThemBack) {
  write_file(config, R"({"mcpServers":{"a":{"command":"c","tools":["x"],"type":"local","timeout":10,"note":"n"},"b":{"command":"d"}}})");
  apply("a", CopilotMcpChange::disable());
  EXPECT_EQ(compact(config), R"({"mcpServers":{"b":{"command":"d"}}})");
  EXPECT_EQ(compact(options), R"({"a":{"tools":["x"],"timeout":10}})");

  apply("a", write(R"({"command":"c2","args":["-y"]})"));
  EXPECT_EQ(json::to_compact(json::parse(read_file(config)).at("mcpServers").at("a")),
            R"({"tools":["x"],"timeout":10,"command":"c2","args":["-y"],"type":"local"})");
  EXPECT_EQ(compact(options), "{}");

  // An entry without Copilot-only settings drops what was parked for it.
  write_file(options, R"({"b":{"tools":["old"]},"keep":{"timeout":1}})");
  apply("b", CopilotMcpChange::disable());
  EXPECT_EQ(compact(options), R"({"keep":{"timeout":1}})");
}

TEST_F(CopilotMcp, ExistingEntryWinsOverParkedOptions) {
  write_file(config, R"({"mcpServers":{"a":{"command":"c","tools":["live"]}}})");
  write_file(options, R"({"a":{"tools":["parked"]}})");
  apply("a", write(R"({"command":"c"})"));
  EXPECT_EQ(json::to_compact(json::parse(read_file(config)).at("mcpServers").at("a").at("tools")), R"(["live"])");
  EXPECT_EQ(compact(options), "{}");
}

TEST_F(CopilotMcp, DeleteAlwaysRewritesConfigAndDropsParkedOptions) {
  // Not present anywhere: the config is still created, the side file stays as it is.
  write_file(options, R"({ "other": {"tools": []} })");
  apply("ghost", CopilotMcpChange::remove());
  EXPECT_EQ(compact(config), R"({"mcpServers":{}})");
  EXPECT_EQ(read_file(options), R"({ "other": {"tools": []} })");

  write_file(config, R"({"mcpServers":{"a":{"command":"1"},"b":{"command":"2"},"c":{"command":"3"}}})");
  write_file(options, R"({"a":{"timeout":1},"other":{"tools":[]}})");
  apply("a", CopilotMcpChange::remove());
  EXPECT_EQ(compact(config), R"({"mcpServers":{"c":{"command":"3"},"b":{"command":"2"}}})");
  EXPECT_EQ(compact(options), R"({"other":{"tools":[]}})");
}

TEST_F(CopilotMcp, Json5ConfigIsReadAndWrittenBackAsPlainJson) {
  write_file(config, "// Copilot\n{\n  mcpServers: {\n    a: {command: 'c',},\n  },\n}\n");
  apply("b", write(R"({"command":"d"})"));
  EXPECT_EQ(compact(config), R"({"mcpServers":{"a":{"command":"c"},"b":{"command":"d","type":"local","args":[],"tools":["*"]}}})");
  write_file(config, "  \n");
  apply("a", CopilotMcpChange::disable());
  EXPECT_EQ(compact(config), R"({"mcpServers":{}})");
}

TEST_F(CopilotMcp, BadFilesAndDefinitionsFailWithTheirTextsAndChangeNothing) {
  const std::string cfg = path_display(config), opt = path_display(options);
  struct Case {
    const char* name;
    std::optional<std::string> config_text, options_text;
    CopilotMcpChange change;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"config neither JSON nor JSON5", "{mcpServers: [", std::nullopt, write(R"({"command":"c"})"),
       "配置错误: Invalid Copilot CLI JSON " + cfg + ": "},
      {"config root not an object", "[1]", std::nullopt, CopilotMcpChange::disable(),
       "配置错误: Copilot CLI " + cfg + " must be a JSON object"},
      {"mcpServers not an object", R"({"mcpServers":[]})", std::nullopt, CopilotMcpChange::remove(),
       "配置错误: Invalid GitHub Copilot CLI mcpServers object"},
      {"options not a JSON object", std::nullopt, "[]", write(R"({"command":"c"})"),
       "配置错误: Invalid GitHub Copilot CLI MCP options file " + opt},
      {"options not JSON", std::nullopt, "{a:1}", CopilotMcpChange::disable(),
       "配置错误: Invalid GitHub Copilot CLI MCP options file " + opt},
      {"entry not an object", R"({"mcpServers":{"a":"x"}})", std::nullopt, write(R"({"command":"c"})"),
       "配置错误: Invalid GitHub Copilot CLI MCP entry"},
      {"parked options not an object", std::nullopt, R"({"a":[1]})", write(R"({"command":"c"})"),
       "配置错误: Invalid GitHub Copilot CLI MCP entry"},
      {"definition rejected", R"({"mcpServers":{}})", std::nullopt, write(R"({"type":"ws","url":"u"})"),
       "MCP 校验失败: MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）"},
      {"definition without command", std::nullopt, std::nullopt, write(R"({"args":[]})"),
       "MCP 校验失败: stdio 类型的 MCP 服务器缺少 command 字段"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove(config);
    sfs::remove(options);
    if (c.config_text) write_file(config, *c.config_text);
    if (c.options_text) write_file(options, *c.options_text);
    std::string error = error_of([&] { apply("a", c.change); });
    EXPECT_EQ(error.rfind(c.expected_prefix, 0), 0u) << error;
    EXPECT_EQ(maybe_read(config), c.config_text);
    EXPECT_EQ(maybe_read(options), c.options_text);
  }
}

TEST_F(CopilotMcp, ConfigWriteFailureAfterTheSideFileWasWrittenPutsTheSideFileBack) {
  // The Write takes the parked options out of the side file (written first), then cannot write
  // "mcp-config.json": nothing can be created in /proc/self, not even by root.
  const std::string parked = R"({"a": {"tools": ["t"]}})";
  write_file(options, parked);
  vellmar::testing::ScopedEnv unwritable("COPILOT_HOME", "/proc/self");
  json::value definition = json::parse(R"({"command":"c"})");
  const std::string error = error_of([&] { sync_copilot_mcp_server("a", &definition); });
  EXPECT_NE(error.find("/proc/self"), std::string::npos) << error;
  EXPECT_EQ(read_file(options), parked);
}

TEST_F(CopilotMcp, SaveWritesTheEntryThenTheRow) {
  auto server = make_server("a", R"({"command":"npx"})");
  server.apps_.copilot_ = true;
  save_mcp_server_with_copilot_sync(db, server);
  EXPECT_EQ(stored("a"), server);
  EXPECT_TRUE(json::parse(read_file(config)).at("mcpServers").get_object().contains("a"));

  // Off for Copilot: the entry is disabled, its settings parked.
  server.apps_.copilot_ = false;
  save_mcp_server_with_copilot_sync(db, server);
  EXPECT_EQ(stored("a"), server);
  EXPECT_EQ(compact(config), R"({"mcpServers":{}})");
  EXPECT_EQ(compact(options), R"({"a":{"tools":["*"]}})");
}

TEST_F(CopilotMcp, FailedRowWritePutsBothFilesBack) {
  // Missing config, parked options that the write consumes: both are back to that state after the save's
  // failure.
  write_file(options, R"({"a": {"tools": ["t"]}, "b": {"timeout": 3}})");
  fail_mcp_writes("INSERT");
  auto server = make_server("a", R"({"command":"npx"})");
  server.apps_.copilot_ = true;
  EXPECT_NE(error_of([&] { save_mcp_server_with_copilot_sync(db, server); }).find("mcp row write refused"),
            std::string::npos);
  EXPECT_FALSE(sfs::exists(config));
  EXPECT_EQ(read_file(options), R"({"a": {"tools": ["t"]}, "b": {"timeout": 3}})");
  EXPECT_FALSE(stored("a"));

  // Delete: the entry and its parked options return, the row stays.
  sql("DROP TRIGGER fail_INSERT");
  save_mcp_server_with_copilot_sync(db, server);
  const std::string config_before = read_file(config);
  write_file(options, R"({"a":{"timeout":9}})");
  fail_mcp_writes("DELETE");
  EXPECT_NE(error_of([&] { delete_mcp_server_with_copilot_sync(db, "a"); }).find("mcp row write refused"), std::string::npos);
  EXPECT_EQ(read_file(config), config_before);
  EXPECT_EQ(read_file(options), R"({"a":{"timeout":9}})");
  EXPECT_TRUE(stored("a"));

  // Removal without a Copilot entry: the side file returns; the config is never touched.
  EXPECT_NE(error_of([&] { remove_copilot_mcp_server(db, "a"); }).find("mcp row write refused"), std::string::npos);
  EXPECT_EQ(read_file(options), R"({"a":{"timeout":9}})");

  // Toggle off whose flag update fails: the entry stays in place.
  fail_mcp_writes("UPDATE");
  EXPECT_NE(error_of([&] { toggle_copilot_mcp_with_sync(db, "a", nullptr, false); }).find("mcp row write refused"),
            std::string::npos);
  EXPECT_EQ(read_file(config), config_before);
  EXPECT_EQ(read_file(options), R"({"a":{"timeout":9}})");
}

TEST_F(CopilotMcp, DeleteAndRemoveDropParkedOptionsAndTheRow) {
  auto a = make_server("a", R"({"command":"npx"})");
  a.apps_.copilot_ = true;
  auto b = make_server("b", R"({"url":"https://h","type":"sse"})");
  save_mcp_server_with_copilot_sync(db, a);
  database::McpServerTable(db).save_mcp_server(b);
  write_file(options, R"({"b":{"timeout":1},"c":{"timeout":2}})");

  delete_mcp_server_with_copilot_sync(db, "a");
  EXPECT_EQ(compact(config), R"({"mcpServers":{}})");
  EXPECT_FALSE(stored("a"));

  const std::string config_before = read_file(config);
  remove_copilot_mcp_server(db, "b");
  EXPECT_FALSE(stored("b"));
  EXPECT_EQ(compact(options), R"({"c":{"timeout":2}})");
  EXPECT_EQ(read_file(config), config_before);

  // Nothing parked: the side file is not written at all.
  sfs::remove(options);
  remove_copilot_mcp_server(db, "c");
  EXPECT_FALSE(sfs::exists(options));
}

TEST_F(CopilotMcp, ToggleWritesTheEntryAndAnswersTheUpdatedRow) {
  auto a = make_server("a", R"({"command":"npx"})");
  database::McpServerTable(db).save_mcp_server(a);
  auto updated = toggle_copilot_mcp_with_sync(db, "a", &a.server_, true);
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->apps_.copilot_);
  EXPECT_TRUE(json::parse(read_file(config)).at("mcpServers").get_object().contains("a"));
  EXPECT_FALSE(toggle_copilot_mcp_with_sync(db, "missing", nullptr, false));
}

TEST_F(CopilotMcp, UnexpectedFaultRestoresBothFilesAndTheLockRecovers) {
  write_file(options, R"({"a":{"tools":["t"]}})");
  json::value definition = json::parse(R"({"command":"npx"})");
  EXPECT_THROW(copilot_mcp_chain_step("a", &definition, [] { throw std::runtime_error("fault"); }), std::runtime_error);
  EXPECT_FALSE(sfs::exists(config));
  EXPECT_EQ(read_file(options), R"({"a":{"tools":["t"]}})");

  vellmar::testing::LogCapture logs;
  copilot_mcp_chain_step("a", &definition, nullptr);
  EXPECT_TRUE(logs.has_warning_containing("Recovered file operation lock after a panic"));
  EXPECT_TRUE(json::parse(read_file(config)).at("mcpServers").get_object().contains("a"));
}

TEST_F(CopilotMcp, ImportCreatesNormalisedServersOnceAndHonoursDisabledIds) {
  write_file(config, R"({"mcpServers":{
    "web":{"type":"streamable-http","url":"https://h/mcp","tools":["*"],"timeout":5},
    "local":{"type":"local","command":"npx","args":[]},
    "off":{"command":"x"}}})");
  write_file(home / ".copilot" / "settings.json", R"({"disabledMcpServers":["off"]})");
  EXPECT_EQ(import_copilot_mcp_servers(db), 3u);
  EXPECT_EQ(json::to_compact(stored("web")->server_), R"({"type":"http","url":"https://h/mcp"})");
  EXPECT_EQ(json::to_compact(stored("local")->server_), R"({"type":"stdio","command":"npx","args":[]})");
  EXPECT_TRUE(stored("web")->apps_.copilot_);
  EXPECT_FALSE(stored("off")->apps_.copilot_);
  EXPECT_EQ(stored("web")->name_, "web");

  EXPECT_EQ(import_copilot_mcp_servers(db), 0u);

  // An equal stored server (member order aside) takes the file's enabled state.
  write_file(home / ".copilot" / "settings.json", R"({"disabledMcpServers":["web"]})");
  EXPECT_EQ(import_copilot_mcp_servers(db), 0u);
  EXPECT_FALSE(stored("web")->apps_.copilot_);
  EXPECT_TRUE(stored("off")->apps_.copilot_);
}

TEST_F(CopilotMcp, ImportSkipsInvalidConflictingAndUnreadableEntriesButKeepsTheRest) {
  auto other = make_server("clash", R"({"command":"different"})");
  database::McpServerTable(db).save_mcp_server(other);
  sql("INSERT INTO mcp_servers (id, name, server_config, tags) VALUES ('broken', 'B', '{', '[]')");
  write_file(config, R"({"mcpServers":{
    "ws":{"type":"ws","url":"wss://h"},
    "clash":{"command":"mine"},
    "broken":{"command":"c"},
    "good":{"command":"ok"}}})");
  write_file(home / ".copilot" / "settings.json", R"({"disabledMcpServers":[1]})");
  EXPECT_EQ(error_of([&] { import_copilot_mcp_servers(db); }),
            "无效输入: Imported 1 GitHub Copilot CLI MCP servers; skipped 'ws': invalid transport configuration; "
            "'clash': conflicts with an existing server; 'broken': stored server is unreadable. Native "
            "configurations were preserved.");
  ASSERT_TRUE(stored("good"));
  EXPECT_TRUE(stored("good")->apps_.copilot_);
  EXPECT_EQ(stored("clash"), other);
}

}  // namespace
}  // namespace vellmar::mcp::test
