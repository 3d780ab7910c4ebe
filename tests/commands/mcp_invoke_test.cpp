// The MCP commands as `vellmar invoke` runs them in process: registered at start-up, answering JSON.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "support/temp_home.h"

extern char** environ;

namespace vellmar::commands {
namespace {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

RunResult invoke(const testing::TempHome& home, std::vector<std::string> args) {
  static int counter = 0;
  const std::string out_path = (home / ("invoke-out" + std::to_string(++counter))).string();
  const std::string err_path = out_path + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv{VELLMAR_BINARY, "invoke"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  RunResult r;
  pid_t pid;
  const int spawned = posix_spawn(&pid, VELLMAR_BINARY, &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = testing::read_file(out_path);
  r.err = testing::read_file(err_path);
  return r;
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

}  // namespace
}  // namespace vellmar::commands
