// The per-application switch: what writing and removing one server does in each tool's file, the absent
// tools, the skipped applications and the Claude account follow-up.
#include "services/mcp/projection.h"

#include <vector>

#include "accounts/claude_account_store.h"
#include "services/mcp/mcp_service_fixture.h"
#include "support/log_capture.h"

namespace vellmar::services::mcp::test {
namespace {

TEST_F(McpServiceTest, RemovingKeepsADisabledEntryOnlyWhereTheToolKeepsOne) {
  sfs::create_directories(pi_dir);
  const model::McpServer s = make_server("fs", {});
  struct Case {
    AppType app;
    sfs::path file;
    bool kept;
  };
  const std::vector<Case> cases = {
      {AppType::Pi, pi, true},
      {AppType::Agy, agy, true},
      // Copilot CLI takes the entry out and parks its Copilot-only settings in the side file.
      {AppType::Copilot, home / ".copilot/mcp-config.json", false},
      {AppType::Kimi, kimi, false},
      {AppType::MCode, home / ".vozirid/mcp.json", false},
      {AppType::WorkBuddy, workbuddy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(model::as_str(c.app)));
    projection.sync_server_to_app(s, c.app);
    ASSERT_NE(entry_of(mcp_servers_of(c.file), "fs"), nullptr);
    projection.remove_server_from_app("fs", c.app);
    const json::value* entry = entry_of(mcp_servers_of(c.file), "fs");
    EXPECT_EQ(entry != nullptr, c.kept);
  }
}

TEST_F(McpServiceTest, ZCodeIsWrittenOnlyWhenInstalled) {
  const model::McpServer s = make_server("fs", {AppType::ZCode}, R"({"command":"npx","enabled":false})");
  projection.sync_server_to_app(s, AppType::ZCode);
  projection.remove_server_from_app("fs", AppType::ZCode);
  EXPECT_FALSE(sfs::exists(home / ".zcode"));

  sfs::create_directories(home / ".zcode");
  projection.sync_server_to_app(s, AppType::ZCode);
  const json::value config = json::parse(read_file(home / ".zcode/cli/config.json"));
  EXPECT_EQ(json::to_compact(config.at("mcp").at("servers").at("fs")), R"({"command":"npx","enabled":true})");
  projection.remove_server_from_app("fs", AppType::ZCode);
  EXPECT_EQ(json::parse(read_file(home / ".zcode/cli/config.json")).at("mcp").at("servers"),
            json::value(json::object()));
}

TEST_F(McpServiceTest, ClaudeDesktopAndOpenClawAreSkipped) {
  testing::LogCapture logs;
  const model::McpServer s = make_server("fs", {});
  projection.sync_server_to_app(s, AppType::ClaudeDesktop);
  projection.remove_server_from_app("fs", AppType::ClaudeDesktop);
  projection.sync_server_to_app(s, AppType::OpenClaw);
  projection.remove_server_from_app("fs", AppType::OpenClaw);
  const std::vector<std::string> lines = logs.all();
  const auto has = [&](std::string_view text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("Claude Desktop 3P profiles do not use ZQ Varnel MCP sync, skipping"));
  EXPECT_TRUE(has("OpenClaw MCP support is still in development, skipping sync"));
  EXPECT_TRUE(has("OpenClaw MCP support is still in development, skipping remove"));
  std::vector<std::string> names;
  for (const auto& e : sfs::directory_iterator(home.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{".vellmar"});  // the database's folder only
}

TEST(ClaudeSharedLayer, OnlyLowerCaseHexAccountsAreSynced) {
  testing::TempHome home;
  const sfs::path data = home / "data";
  accounts::claude_account::StoreFile store;
  const std::string lower = "0123456789abcdef0123456789abcdef";
  std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  store.accounts_[lower] = {};
  store.accounts_[upper] = {};
  store.accounts_["short"] = {};
  accounts::claude_account::save_claude_account_store(data, store);

  auto layer = std::make_shared<RecordingLayerSync>();
  const McpProjection projection(layer);
  projection.sync_claude_shared_layer_to_accounts(data);
  EXPECT_EQ(layer->synced, std::vector<sfs::path>{data / "claude-accounts" / lower / "config"});

  // No store: nothing, and no failure.
  layer->synced.clear();
  projection.sync_claude_shared_layer_to_accounts(home / "nowhere");
  EXPECT_TRUE(layer->synced.empty());
}

}  // namespace
}  // namespace vellmar::services::mcp::test
