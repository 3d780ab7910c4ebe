// Imports from the tools into the server list: the working-map merge, DeepSeek Harness's profiles and the
// direct importers' results passed through.
#include "services/mcp/import.h"

#include "database/dao/mcp.h"
#include "model/legacy_config.h"
#include "tools/dsh/dsh_mcp_import.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_fixture.h"
#include "support/log_capture.h"
#include "tools/dsh/dsh_mcp_import.h"

namespace vellmar::services::mcp::test {
namespace {

TEST_F(McpServiceTest, WorkingMapMergeKeepsStoredSpecsAndCountsOnlyNewServers) {
  database::McpServerTable(db).save_mcp_server(make_server("known", {AppType::Codex}, R"({"command":"stored"})"));
  insert_unreadable("bad");
  model::MultiAppConfig target;
  target.mcp_.servers_.emplace();
  (*target.mcp_.servers_)["known"] = make_server("known", {AppType::Claude}, R"({"command":"from-file"})");
  (*target.mcp_.servers_)["new"] = make_server("new", {AppType::Claude}, R"({"command":"fresh"})");
  (*target.mcp_.servers_)["bad"] = make_server("bad", {AppType::Claude});

  testing::LogCapture logs;
  EXPECT_EQ(merge_mcp_import(db, AppType::Claude, target), 1u);
  const model::McpServer known = *stored("known");
  EXPECT_EQ(known.server_, json::parse(R"({"command":"stored"})"));
  EXPECT_TRUE(known.apps_.claude_);
  EXPECT_TRUE(known.apps_.codex_);
  EXPECT_EQ(stored("new"), (*target.mcp_.servers_)["new"]);
  EXPECT_TRUE(unreadable_listed("bad"));
  EXPECT_TRUE(logs.has_warning_containing("从 claude 导入 MCP 时跳过 'bad'：库里同名的这一行读不出来"));

  // Again: nothing new.
  EXPECT_EQ(merge_mcp_import(db, AppType::Claude, target), 0u);
}

TEST_F(McpServiceTest, ZCodeImportRunsThroughTheWorkingMap) {
  write_file(home / ".zcode/cli/config.json",
             R"({"mcp": {"servers": {"z": {"command": "npx", "enabled": true}, "bad": {"enabled": true}}}})");
  EXPECT_EQ(mcp.import_from_app(AppType::ZCode), 1u);
  ASSERT_TRUE(stored("z"));
  EXPECT_TRUE(stored("z")->apps_.zcode_);
  EXPECT_FALSE(stored("bad"));
  EXPECT_EQ(mcp.import_from_app(AppType::ZCode), 0u);
  EXPECT_EQ(mcp.import_from_app(AppType::ClaudeDesktop), 0u);
  EXPECT_EQ(mcp.import_from_app(AppType::OpenClaw), 0u);
}

TEST_F(McpServiceTest, DirectImportersAnswerTheirOwnSummaries) {
  database::McpServerTable(db).save_mcp_server(make_server("taken", {}, R"({"command":"other"})"));
  write_file(kimi, R"({"mcpServers": {"fresh": {"command": "npx"}, "taken": {"command": "npx"}}})");
  const std::string text = error_of([&] { mcp.import_from_app(AppType::Kimi); });
  EXPECT_EQ(text.rfind("无效输入: Imported 1 ", 0), 0u) << text;
  EXPECT_NE(text.find("'taken': conflicts with an existing server"), std::string::npos) << text;
  EXPECT_TRUE(stored("fresh"));
  EXPECT_EQ(read_file(kimi), R"({"mcpServers": {"fresh": {"command": "npx"}, "taken": {"command": "npx"}}})");
}

// DeepSeek Harness profiles hold MCP servers as client plugin entries.
class DshImportTest : public McpServiceTest {
 protected:
  const sfs::path web = home / ".dsh/profiles/web/cordis.patch.yml";
  const sfs::path desktop = home / ".dsh/profiles/desktop/cordis.patch.yml";

  static std::string entry(std::string_view name, std::string_view config, std::string_view extra = "") {
    return "    - id: p-" + std::string(name) + "\n      name: \"@deepseek-ai/dsh-mcp-client\"\n" + std::string(extra) +
           "      config: " + std::string(config) + "\n";
  }
  void write_web(const std::string& items) { write_file(web, "- insert:\n" + items); }
};

TEST_F(DshImportTest, ImportsStdioAndStreamableHttpEntriesOnly) {
  write_web(entry("fs", R"({serverName: fs, transport: stdio, command: npx, args: ["-y", "srv"]})") +
            entry("web", R"({serverName: web, transport: streamable-http, url: "https://mcp.example/x"})") +
            entry("sse", R"({serverName: sse, transport: sse, url: "https://mcp.example/s"})") +
            entry("off", R"({serverName: off, transport: stdio, command: uvx})", "      disabled: true\n") +
            entry("nameless", R"({transport: stdio, command: npx})") +
            entry("broken", R"({serverName: broken, transport: stdio})"));
  EXPECT_EQ(vellmar::tools::import_dsh_mcp_servers(db), 3u);

  EXPECT_EQ(json::to_compact(stored("fs")->server_), R"({"command":"npx","args":["-y","srv"],"type":"stdio"})");
  EXPECT_EQ(json::to_compact(stored("web")->server_), R"({"url":"https://mcp.example/x","type":"http"})");
  EXPECT_TRUE(stored("fs")->apps_.dsh_);
  EXPECT_EQ(stored("fs")->name_, "fs");
  EXPECT_FALSE(stored("off")->apps_.dsh_);
  EXPECT_FALSE(stored("sse"));
  EXPECT_FALSE(stored("broken"));
  EXPECT_EQ(database::McpServerTable(db).get_all_mcp_servers().rows.size(), 3u);

  // Switched on in the tool: the next import turns the flag on and creates nothing.
  write_web(entry("off", R"({serverName: off, transport: stdio, command: uvx})", "      disabled: false\n"));
  EXPECT_EQ(mcp.import_from_app(AppType::Dsh), 0u);
  EXPECT_TRUE(stored("off")->apps_.dsh_);
}

TEST_F(DshImportTest, StoredServersMatchOnTheConnectionKeysOnly) {
  database::McpServerTable(db).save_mcp_server(
      make_server("same", {AppType::Kimi}, R"({"type":"stdio","command":"npx","timeout":5})"));
  database::McpServerTable(db).save_mcp_server(make_server("differs", {}, R"({"type":"stdio","command":"other"})"));
  database::McpServerTable(db).save_mcp_server(make_server("untyped", {}, R"({"command":"npx"})"));
  insert_unreadable("bad");
  write_web(entry("same", R"({serverName: same, transport: stdio, command: npx, timeout: 9})") +
            entry("differs", R"({serverName: differs, transport: stdio, command: npx})") +
            entry("untyped", R"({serverName: untyped, transport: stdio, command: npx})") +
            entry("bad", R"({serverName: bad, transport: stdio, command: npx})"));
  testing::LogCapture logs;
  EXPECT_EQ(vellmar::tools::import_dsh_mcp_servers(db), 0u);

  const model::McpServer same = *stored("same");
  EXPECT_EQ(same.server_, json::parse(R"({"type":"stdio","command":"npx","timeout":5})"));
  EXPECT_TRUE(same.apps_.dsh_);
  EXPECT_TRUE(same.apps_.kimi_);
  EXPECT_FALSE(stored("differs")->apps_.dsh_);
  EXPECT_FALSE(stored("untyped")->apps_.dsh_);  // a stored definition without "type" is compared as stored
  EXPECT_TRUE(unreadable_listed("bad"));
  EXPECT_TRUE(logs.has_warning_containing("Skipping Dsh MCP import of 'bad': the stored server is unreadable"));
}

TEST_F(DshImportTest, TheFirstProfileDeclaringAServerWins) {
  write_web(entry("fs", R"({serverName: fs, transport: stdio, command: first})"));
  write_file(desktop, "- insert:\n" + entry("fs", R"({serverName: fs, transport: stdio, command: second})"));
  EXPECT_EQ(vellmar::tools::import_dsh_mcp_servers(db), 1u);
  EXPECT_EQ(stored("fs")->server_.at("command"), json::value("first"));
}

TEST_F(DshImportTest, NoProfilesImportNothing) {
  EXPECT_EQ(vellmar::tools::import_dsh_mcp_servers(db), 0u);
  EXPECT_FALSE(sfs::exists(home / ".dsh"));
}

}  // namespace
}  // namespace vellmar::services::mcp::test
