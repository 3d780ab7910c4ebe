// The MCP commands as `vellmar invoke` runs them in process: registered at start-up, answering JSON.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <tuple>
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

// Starts `vellmar invoke ARGS...` with its output in files of the home; -1 when it did not start.
pid_t start_invoke(const testing::TempHome& home, std::vector<std::string> args, std::string& out_path,
                   std::string& err_path) {
  static std::atomic<int> counter = 0;
  out_path = (home / ("invoke-out" + std::to_string(++counter))).string();
  err_path = out_path + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv{VELLMAR_BINARY, "invoke"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawn(&pid, VELLMAR_BINARY, &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

RunResult finish_invoke(pid_t pid, const std::string& out_path, const std::string& err_path) {
  RunResult r;
  if (pid < 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = testing::read_file(out_path);
  r.err = testing::read_file(err_path);
  return r;
}

RunResult invoke(const testing::TempHome& home, std::vector<std::string> args) {
  std::string out_path, err_path;
  pid_t pid = start_invoke(home, std::move(args), out_path, err_path);
  return finish_invoke(pid, out_path, err_path);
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
  std::vector<std::tuple<pid_t, std::string, std::string>> runs;
  for (int i = 0; i < 20; ++i) {
    std::string out, err;
    pid_t pid = start_invoke(home, {"get_mcp_servers"}, out, err);
    runs.emplace_back(pid, out, err);
  }
  for (const auto& [pid, out, err] : runs) {
    RunResult r = finish_invoke(pid, out, err);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{}\n");
  }
}

}  // namespace
}  // namespace vellmar::commands
