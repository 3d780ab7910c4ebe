// The simple applications (Claude Code, Codex, Gemini CLI, ...) through the service: written after the
// row, one after another, with their real writers and files.
#include <vector>

#include "accounts/claude_account_store.h"
#include "database/dao/mcp.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_fixture.h"
#include "services/mcp/projection.h"
#include "support/log_capture.h"

namespace vellmar::services::mcp::test {
namespace {

class SimpleAppsTest : public McpServiceTest {
 protected:
  const sfs::path claude = home / ".claude.json";
  const sfs::path codex = home / ".codex/config.toml";
  const sfs::path gemini = home / ".gemini/settings.json";

  void SetUp() override {
    for (const char* dir : {".claude", ".codex", ".gemini"}) sfs::create_directories(home / dir);
  }
  bool codex_has(std::string_view id) {
    return sfs::exists(codex) && read_file(codex).find("[mcp_servers." + std::string(id) + "]") != std::string::npos;
  }
};

TEST_F(SimpleAppsTest, UpsertForClaudeOnlyWritesTheRowThenClaudeCode) {
  mcp.upsert_server(make_server("fs", {AppType::Claude}, R"({"command":"uvx","args":["srv"]})"));
  EXPECT_TRUE(stored("fs")->apps_.claude_);
  ASSERT_NE(entry_of(mcp_servers_of(claude), "fs"), nullptr);
  EXPECT_EQ(entry_of(mcp_servers_of(claude), "fs")->at("command"), json::value("uvx"));
  for (const sfs::path& p : {codex, gemini, kimi, workbuddy, agy}) EXPECT_FALSE(sfs::exists(p)) << p;
}

TEST_F(SimpleAppsTest, UpsertMovesTheServerFromCodexToGemini) {
  model::McpServer s = make_server("fs", {AppType::Codex});
  mcp.upsert_server(s);
  ASSERT_TRUE(codex_has("fs"));
  s.apps_.codex_ = false;
  s.apps_.gemini_ = true;
  mcp.upsert_server(s);
  EXPECT_FALSE(codex_has("fs"));
  EXPECT_NE(entry_of(mcp_servers_of(gemini), "fs"), nullptr);
  EXPECT_EQ(stored("fs"), s);
}

TEST_F(SimpleAppsTest, AFailingSimpleWriterLeavesTheRowAndTheChainToolsUpdated) {
  write_file(gemini, "{broken");
  const std::string text =
      error_of([&] { mcp.upsert_server(make_server("fs", {AppType::Kimi, AppType::Gemini, AppType::Claude})); });
  EXPECT_NE(text, "<no error>");
  EXPECT_TRUE(stored("fs"));
  EXPECT_NE(entry_of(mcp_servers_of(kimi), "fs"), nullptr);
  EXPECT_NE(entry_of(mcp_servers_of(claude), "fs"), nullptr);  // before Gemini CLI in the order
  EXPECT_EQ(read_file(gemini), "{broken");
}

TEST_F(SimpleAppsTest, ToggleStoresTheFlagBeforeTheToolsFile) {
  mcp.upsert_server(make_server("fs", {AppType::Gemini, AppType::Codex}));
  mcp.toggle_app("fs", AppType::Codex, false);
  EXPECT_FALSE(codex_has("fs"));
  EXPECT_FALSE(stored("fs")->apps_.codex_);
  mcp.toggle_app("fs", AppType::Codex, true);
  EXPECT_TRUE(codex_has("fs"));

  write_file(gemini, "{broken");
  EXPECT_NE(error_of([&] { mcp.toggle_app("fs", AppType::Gemini, false); }), "<no error>");
  EXPECT_FALSE(stored("fs")->apps_.gemini_);
  EXPECT_EQ(read_file(gemini), "{broken");
}

TEST_F(SimpleAppsTest, DeleteRemovesClaudeCodeAfterTheChainAndItsCleanUps) {
  sfs::create_directories(pi_dir);
  mcp.upsert_server(make_server("fs", {AppType::Claude, AppType::Pi, AppType::Omp}));
  mcp.toggle_app("fs", AppType::Omp, false);
  ASSERT_NE(entry_of(mcp_servers_of(omp), "fs"), nullptr);

  EXPECT_TRUE(mcp.delete_server("fs"));
  EXPECT_FALSE(stored("fs"));
  EXPECT_EQ(entry_of(mcp_servers_of(pi), "fs"), nullptr);
  EXPECT_EQ(entry_of(mcp_servers_of(omp), "fs"), nullptr);
  EXPECT_EQ(entry_of(mcp_servers_of(claude), "fs"), nullptr);
}

TEST_F(SimpleAppsTest, ResyncOfASimpleToolRemovesServersDisabledForIt) {
  database::McpServerTable(db).save_mcp_server(make_server("on", {AppType::Codex}));
  database::McpServerTable(db).save_mcp_server(make_server("off", {}));
  projection.sync_server_to_app(make_server("off", {}), AppType::Codex);
  ASSERT_TRUE(codex_has("off"));
  EXPECT_TRUE(mcp.resync_app(AppType::Codex).ok);
  EXPECT_TRUE(codex_has("on"));
  EXPECT_FALSE(codex_has("off"));
}

TEST_F(SimpleAppsTest, SyncToAllApplicationsNamesTheFailingOnes) {
  database::McpServerTable(db).save_mcp_server(make_server("fs", {AppType::Claude, AppType::Gemini, AppType::Kimi}));
  write_file(gemini, "{broken");
  const std::string text = error_of([&] { mcp.sync_all_servers_to_all_apps(); });
  EXPECT_EQ(text.rfind("部分应用 MCP 同步失败: gemini: 部分 MCP 服务器同步到 gemini 失败: fs: ", 0), 0u) << text;
  EXPECT_NE(entry_of(mcp_servers_of(claude), "fs"), nullptr);
  EXPECT_NE(entry_of(mcp_servers_of(kimi), "fs"), nullptr);
}

TEST_F(SimpleAppsTest, ImportFromAllToolsMergesAndReportsTheFailingOnes) {
  write_file(claude, R"({"mcpServers": {"shared": {"command": "npx", "args": ["-y", "srv"]}}})");
  write_file(codex, "[mcp_servers.shared]\ncommand = \"npx\"\nargs = [\"-y\", \"srv\"]\n");
  write_file(kimi, R"({"mcpServers": {"kimi-only": {"command": "uvx"}}})");
  write_file(gemini, "{broken");

  testing::LogCapture logs;
  const std::string text = error_of([&] { mcp.import_from_all_apps(); });
  EXPECT_EQ(text.rfind("已导入 2 个，部分应用导入失败: gemini: ", 0), 0u) << text;
  EXPECT_EQ(text.find("; "), std::string::npos) << text;  // gemini alone failed
  EXPECT_TRUE(logs.has_warning_containing("从 gemini 导入 MCP 失败: "));
  const model::McpServer shared = *stored("shared");
  EXPECT_TRUE(shared.apps_.claude_);
  EXPECT_TRUE(shared.apps_.codex_);
  EXPECT_FALSE(shared.apps_.gemini_);
  EXPECT_TRUE(stored("kimi-only")->apps_.kimi_);
  // The tools' files are never written by an import.
  EXPECT_EQ(read_file(claude), R"({"mcpServers": {"shared": {"command": "npx", "args": ["-y", "srv"]}}})");

  // Once Gemini's file reads, a second run imports nothing new.
  sfs::remove(gemini);
  EXPECT_EQ(mcp.import_from_all_apps(), 0u);
}

TEST_F(SimpleAppsTest, ClaudeCodeWritesFollowUpOnTheManagedAccounts) {
  const std::string account = "0123456789abcdef0123456789abcdef";
  accounts::claude_account::StoreFile store;
  store.accounts_[account] = {};
  accounts::claude_account::save_claude_account_store(paths::get_app_config_dir(), store);
  auto layer = std::make_shared<RecordingLayerSync>();
  const McpService with_accounts(db, layer);
  with_accounts.upsert_server(make_server("fs", {AppType::Claude}));
  with_accounts.toggle_app("fs", AppType::Claude, false);
  const sfs::path expected = paths::get_app_config_dir() / "claude-accounts" / account / "config";
  EXPECT_EQ(layer->synced, (std::vector<sfs::path>{expected, expected}));
}

}  // namespace
}  // namespace vellmar::services::mcp::test
