// The MCP service over the tools' real MCP writers: real files in a temporary home and a real database.
// Upserts, deletes and toggles must leave the files and the rows agreeing, and an unreadable row must
// stop every operation but its own delete.
#include "services/mcp/mcp_service.h"

#include "database/dao/mcp.h"
#include "services/mcp/mcp_service_fixture.h"
#include "services/mcp/projection.h"
#include "support/log_capture.h"
#include "tools/omp/omp_mcp.h"

namespace vellmar::services::mcp::test {
namespace {

TEST_F(McpServiceTest, UpsertWritesTheChainToolsAndTheRowAndFollowsFlagChanges) {
  model::McpServer s = make_server("fs", {AppType::Kimi, AppType::WorkBuddy});
  mcp.upsert_server(s);
  EXPECT_NE(entry_of(mcp_servers_of(kimi), "fs"), nullptr);
  EXPECT_NE(entry_of(mcp_servers_of(workbuddy), "fs"), nullptr);
  EXPECT_FALSE(sfs::exists(agy));
  EXPECT_EQ(stored("fs"), s);

  // Kimi Code off, Antigravity on: the Kimi entry goes, the Antigravity entry comes, the row follows.
  s.apps_.kimi_ = false;
  s.apps_.agy_ = true;
  s.server_ = json::parse(R"({"command":"uvx","args":["srv"]})");
  mcp.upsert_server(s);
  EXPECT_EQ(entry_of(mcp_servers_of(kimi), "fs"), nullptr);
  ASSERT_NE(entry_of(mcp_servers_of(agy), "fs"), nullptr);
  EXPECT_EQ(entry_of(mcp_servers_of(agy), "fs")->at("command"), json::value("uvx"));
  EXPECT_EQ(entry_of(mcp_servers_of(workbuddy), "fs")->at("command"), json::value("uvx"));
  EXPECT_EQ(stored("fs"), s);
}

TEST_F(McpServiceTest, UpsertOfANewServerForNoToolOnlySavesTheRow) {
  mcp.upsert_server(make_server("plain", {}));
  EXPECT_TRUE(stored("plain"));
  for (const sfs::path& p : {kimi, workbuddy, agy, pi, omp}) EXPECT_FALSE(sfs::exists(p)) << p;
}

TEST_F(McpServiceTest, UpsertFailuresWriteNothing) {
  // The stored row of the id cannot be read: the Database error, nothing written.
  insert_unreadable("bad");
  EXPECT_EQ(error_of([&] { mcp.upsert_server(make_server("bad", {AppType::Kimi})); }).rfind("数据库错误: ", 0),
            0u);
  EXPECT_FALSE(sfs::exists(kimi));
  EXPECT_TRUE(unreadable_listed("bad"));

  // A definition the writer rejects: no row, no file.
  EXPECT_EQ(error_of([&] { mcp.upsert_server(make_server("x", {AppType::Kimi}, R"({"type":"stdio"})")); })
                .rfind("MCP 校验失败: ", 0),
            0u);
  EXPECT_FALSE(stored("x"));
  EXPECT_FALSE(sfs::exists(kimi));

  // The row write fails: the files written in the chain are put back.
  write_file(workbuddy, R"({"mcpServers": {}})");
  fail_mcp_writes("INSERT");
  EXPECT_NE(error_of([&] { mcp.upsert_server(make_server("y", {AppType::Kimi, AppType::WorkBuddy})); })
                .find("mcp row write refused"),
            std::string::npos);
  EXPECT_FALSE(sfs::exists(kimi));
  EXPECT_EQ(read_file(workbuddy), R"({"mcpServers": {}})");
  EXPECT_FALSE(stored("y"));
}

TEST_F(McpServiceTest, UpsertRefreshesAnEntryOhMyPiKeepsParked) {
  model::McpServer s = make_server("fs", {AppType::Omp});
  mcp.upsert_server(s);
  mcp.toggle_app("fs", AppType::Omp, false);
  ASSERT_TRUE(vellmar::tools::omp_holds_disabled_entry("fs", s.server_));

  // Neither the old nor the new version is enabled for Oh My Pi, but its file holds the parked entry.
  s.apps_.omp_ = false;
  s.server_ = json::parse(R"({"command":"uvx","args":["srv2"]})");
  mcp.upsert_server(s);
  EXPECT_TRUE(vellmar::tools::omp_holds_disabled_entry("fs", s.server_));
  EXPECT_EQ(stored("fs"), s);
}

TEST_F(McpServiceTest, DeleteOfUnknownAndUnreadableIds) {
  EXPECT_FALSE(mcp.delete_server("nobody"));

  insert_unreadable("bad");
  write_file(kimi, R"({"mcpServers": {"bad": {"command": "npx"}}})");
  EXPECT_TRUE(mcp.delete_server("bad"));
  EXPECT_FALSE(unreadable_listed("bad"));
  EXPECT_EQ(read_file(kimi), R"({"mcpServers": {"bad": {"command": "npx"}}})");
}

TEST_F(McpServiceTest, DeleteRemovesTheEntriesAndTheRow) {
  sfs::create_directories(pi_dir);
  mcp.upsert_server(make_server("fs", {AppType::Kimi, AppType::Pi, AppType::Agy}));
  ASSERT_NE(entry_of(mcp_servers_of(pi), "fs"), nullptr);

  EXPECT_TRUE(mcp.delete_server("fs"));
  EXPECT_EQ(entry_of(mcp_servers_of(kimi), "fs"), nullptr);
  EXPECT_EQ(entry_of(mcp_servers_of(pi), "fs"), nullptr);
  EXPECT_EQ(entry_of(mcp_servers_of(agy), "fs"), nullptr);
  EXPECT_FALSE(stored("fs"));
}

TEST_F(McpServiceTest, DeleteCleansEntriesPiAndOhMyPiKeepParked) {
  sfs::create_directories(pi_dir);
  mcp.upsert_server(make_server("fs", {AppType::Pi, AppType::Omp}));
  mcp.toggle_app("fs", AppType::Pi, false);
  mcp.toggle_app("fs", AppType::Omp, false);
  ASSERT_NE(entry_of(mcp_servers_of(pi), "fs"), nullptr);
  ASSERT_NE(entry_of(mcp_servers_of(omp), "fs"), nullptr);

  EXPECT_TRUE(mcp.delete_server("fs"));
  EXPECT_EQ(entry_of(mcp_servers_of(pi), "fs"), nullptr);
  EXPECT_EQ(entry_of(mcp_servers_of(omp), "fs"), nullptr);
  EXPECT_FALSE(stored("fs"));
}

TEST_F(McpServiceTest, DeleteSucceedsWhenACleanUpFails) {
  mcp.upsert_server(make_server("fs", {AppType::Kimi}));
  write_file(omp, "not json");
  testing::LogCapture logs;
  EXPECT_TRUE(mcp.delete_server("fs"));
  EXPECT_FALSE(stored("fs"));
  EXPECT_TRUE(logs.has_warning_containing("Cleaning disabled Oh My Pi MCP 'fs' failed: "));
  EXPECT_EQ(read_file(omp), "not json");
}

TEST_F(McpServiceTest, ToggleOfAChainToolWritesTheFileWithTheFlag) {
  mcp.upsert_server(make_server("fs", {}));
  mcp.toggle_app("fs", AppType::Kimi, true);
  EXPECT_NE(entry_of(mcp_servers_of(kimi), "fs"), nullptr);
  EXPECT_TRUE(stored("fs")->apps_.kimi_);

  mcp.toggle_app("fs", AppType::Kimi, false);
  EXPECT_EQ(entry_of(mcp_servers_of(kimi), "fs"), nullptr);
  EXPECT_FALSE(stored("fs")->apps_.kimi_);

  // Antigravity keeps a server switched off as a disabled entry.
  mcp.toggle_app("fs", AppType::Agy, true);
  mcp.toggle_app("fs", AppType::Agy, false);
  ASSERT_NE(entry_of(mcp_servers_of(agy), "fs"), nullptr);
  EXPECT_EQ(entry_of(mcp_servers_of(agy), "fs")->at("disabled"), json::value(true));
  EXPECT_FALSE(stored("fs")->apps_.agy_);
}

TEST_F(McpServiceTest, ToggleWhoseFlagUpdateFailsLeavesTheFileAsItWas) {
  mcp.upsert_server(make_server("fs", {}));
  fail_mcp_writes("UPDATE");
  EXPECT_NE(error_of([&] { mcp.toggle_app("fs", AppType::Kimi, true); }).find("mcp row write refused"),
            std::string::npos);
  EXPECT_FALSE(sfs::exists(kimi));
  EXPECT_FALSE(stored("fs")->apps_.kimi_);
}

TEST_F(McpServiceTest, ToggleEdgeCases) {
  // Unknown id: nothing happens.
  mcp.toggle_app("nobody", AppType::Kimi, true);
  mcp.toggle_app("nobody", AppType::Codex, true);
  EXPECT_FALSE(sfs::exists(kimi));

  // Unreadable row of a chain tool: the Database error, nothing written.
  insert_unreadable("bad");
  EXPECT_EQ(error_of([&] { mcp.toggle_app("bad", AppType::Kimi, true); }).rfind("数据库错误: ", 0), 0u);
  EXPECT_FALSE(sfs::exists(kimi));
  // ... and of a tool whose flag is stored first: the flag does not change either.
  EXPECT_EQ(error_of([&] { mcp.toggle_app("bad", AppType::Codex, true); }).rfind("数据库错误: ", 0), 0u);
  EXPECT_TRUE(unreadable_listed("bad"));

  // Claude Desktop and OpenClaw take no MCP servers: success without effect.
  model::McpServer s = make_server("fs", {AppType::Kimi});
  mcp.upsert_server(s);
  const std::string before = read_file(kimi);
  mcp.toggle_app("fs", AppType::ClaudeDesktop, true);
  mcp.toggle_app("fs", AppType::OpenClaw, false);
  EXPECT_EQ(stored("fs"), s);
  EXPECT_EQ(read_file(kimi), before);
}

TEST_F(McpServiceTest, ResyncWritesEnabledServersAndLeavesChainToolsDisabledEntries) {
  sfs::create_directories(pi_dir);
  database::McpServerTable(db).save_mcp_server(make_server("on", {AppType::Pi}));
  database::McpServerTable(db).save_mcp_server(make_server("off", {}));
  const std::string parked = R"({"command":"hand-made","enabled":false})";
  write_file(pi, R"({"mcpServers": {"off": )" + parked + "}}");

  const McpResyncResult result = mcp.resync_app(AppType::Pi);
  EXPECT_EQ(result, (McpResyncResult{"pi", true, std::nullopt}));
  const json::value servers = mcp_servers_of(pi);
  EXPECT_NE(entry_of(servers, "on"), nullptr);
  EXPECT_EQ(*entry_of(servers, "off"), json::parse(parked));
  EXPECT_EQ(json::to_compact(result.to_json()), R"({"app":"pi","ok":true})");
}

TEST_F(McpServiceTest, ResyncGathersServersFailingAlikeIntoOneEntry) {
  database::McpServerTable(db).save_mcp_server(make_server("b", {AppType::WorkBuddy}));
  database::McpServerTable(db).save_mcp_server(make_server("a", {AppType::WorkBuddy}));
  database::McpServerTable(db).save_mcp_server(make_server("c", {}));
  write_file(workbuddy, "not json");
  const std::string cause = error_of([&] { projection.sync_server_to_app(make_server("a", {}), AppType::WorkBuddy); });
  ASSERT_NE(cause, "<no error>");

  testing::LogCapture logs;
  const McpResyncResult result = mcp.resync_app(AppType::WorkBuddy);
  EXPECT_FALSE(result.ok);
  // Servers in stored order (by name): a, then b.
  EXPECT_EQ(result.error, "部分 MCP 服务器同步到 workbuddy 失败: a, b: " + cause);
  EXPECT_TRUE(logs.has_warning_containing("同步 MCP 服务器 'a' 到 WorkBuddy 失败: "));
  EXPECT_TRUE(logs.has_warning_containing("重新同步 MCP 到 WorkBuddy 失败: "));
  EXPECT_EQ(json::to_compact(result.to_json()),
            json::to_compact(json::value{{"app", "workbuddy"}, {"ok", false}, {"error", *result.error}}));
  EXPECT_EQ(read_file(workbuddy), "not json");
}

TEST_F(McpServiceTest, ResyncOfAbsentToolsSucceedsWithoutWriting) {
  database::McpServerTable(db).save_mcp_server(make_server("fs", {AppType::Hermes, AppType::ZCode}));
  EXPECT_TRUE(mcp.resync_app(AppType::Hermes).ok);
  EXPECT_TRUE(mcp.resync_app(AppType::ZCode).ok);
  EXPECT_TRUE(mcp.resync_app(AppType::ClaudeDesktop).ok);
  EXPECT_FALSE(sfs::exists(home / ".hermes"));
  EXPECT_FALSE(sfs::exists(home / ".zcode"));
}

TEST_F(McpServiceTest, FindStoredServerRefusesAnUnreadableRow) {
  database::McpServerTable(db).save_mcp_server(make_server("ok", {}));
  insert_unreadable("bad");
  const auto loaded = database::McpServerTable(db).get_all_mcp_servers();
  EXPECT_EQ(find_stored_mcp_server(loaded, "ok")->id_, "ok");
  EXPECT_FALSE(find_stored_mcp_server(loaded, "none"));
  EXPECT_EQ(error_of([&] { (void)find_stored_mcp_server(loaded, "bad"); }),
            "数据库错误: " + loaded.unreadable.front().error_);
  ASSERT_EQ(mcp.get_unreadable_servers().size(), 1u);
  EXPECT_EQ(mcp.get_all_servers().keys(), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace vellmar::services::mcp::test
