// The MCP commands as `vellmar invoke` runs them in process: registered at start-up, answering JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "support/run_vellmar.h"
#include "support/temp_home.h"

namespace vellmar::commands {
namespace {

using testing::RunResult;

RunResult invoke(const testing::TempHome& home, std::vector<std::string> args) {
  args.insert(args.begin(), "invoke");
  return testing::run_vellmar(args, home.path());
}

TEST(McpInvoke, CommandsRunInProcess) {
  testing::TempHome home;
  RunResult r = invoke(home, {"upsert_mcp_server",
                              R"({"server":{"id":"fs","name":"fs","server":{"command":"npx"},"apps":{"kimi":true}}})"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_TRUE(std::filesystem::exists(home / ".kimi-code/mcp.json"));

  r = invoke(home, {"get_mcp_servers"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json::value servers = json::parse(r.out);
  EXPECT_EQ(servers.at("fs").at("apps").at("kimi"), json::value(true));

  r = invoke(home, {"toggle_mcp_app", R"({"serverId":"fs","app":"nowhere","enabled":true})"});
  EXPECT_EQ(r.code, 1);

  r = invoke(home, {"delete_mcp_server", R"({"id":"fs"})"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "true\n");
}

// Invokes run side by side with no instance running each open the database themselves: they wait for
// one another's locks instead of failing with "database is locked" (the first creates the database, the
// others find it half made or made).
TEST(McpInvoke, ConcurrentInProcessRunsWaitForTheDatabase) {
  testing::TempHome home;
  std::vector<testing::StartedRun> runs;
  for (int i = 0; i < 20; ++i) runs.push_back(testing::start_vellmar({"invoke", "get_mcp_servers"}, home.path()));
  for (const testing::StartedRun& run : runs) {
    RunResult r = testing::finish_vellmar(run);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{}\n");
  }
}

}  // namespace
}  // namespace vellmar::commands
