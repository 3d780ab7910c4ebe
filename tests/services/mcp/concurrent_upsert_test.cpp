// Concurrent upserts through the service: every tool file must end up with every server, and with the
// definition the database holds, however the calls interleave.
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tools/claude/claude_mcp.h"
#include "tools/gemini/gemini_mcp.h"
#include "tools/hermes/hermes_mcp.h"
#include "tools/opencode/opencode_mcp.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp/mcp_service_fixture.h"

namespace vellmar::services::mcp::test {
namespace {

class ConcurrentUpsertTest : public McpServiceTest {
 protected:
  const sfs::path codex = home / ".codex/config.toml";
  const sfs::path grok = home / ".grok/config.toml";

  void SetUp() override {
    for (const char* dir : {".claude", ".codex", ".gemini", ".grok", ".config/opencode", ".hermes", ".workbuddy"})
      sfs::create_directories(home / dir);
  }

  // Runs `call(i)` for i in 0..n-1, each on its own thread, all released at once. Each call's AppError
  // is kept as its text.
  std::vector<std::string> run_together(int n, const std::function<void(int)>& call) {
    std::vector<std::string> errors(static_cast<std::size_t>(n));
    std::latch start(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        errors[static_cast<std::size_t>(i)] = error_of([&] { call(i); });
      });
    for (std::thread& t : threads) t.join();
    return errors;
  }

  static std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  static std::size_t members(const json::value& v) { return v.is_object() ? v.get_object().size() : 0; }
};

TEST_F(ConcurrentUpsertTest, EveryToolFileHoldsEveryServer) {
  constexpr int N = 16;
  for (int round = 1; round <= 3; ++round) {
    const std::vector<std::string> errors = run_together(N, [&](int i) {
      mcp.upsert_server(make_server("r" + std::to_string(round) + "s" + std::to_string(i + 1),
                                                {AppType::Claude, AppType::Codex, AppType::Gemini, AppType::GrokBuild,
                                                 AppType::OpenCode, AppType::Hermes, AppType::Kimi,
                                                 AppType::WorkBuddy}));
    });
    for (const std::string& e : errors) EXPECT_EQ(e, "<no error>");

    const std::size_t all = static_cast<std::size_t>(N * round);
    EXPECT_EQ(mcp.get_all_servers().size(), all);
    EXPECT_EQ(vellmar::tools::read_claude_mcp_map().size(), all) << round;
    EXPECT_EQ(count_of(read_file(codex), "[mcp_servers.r"), all) << round;
    EXPECT_EQ(vellmar::tools::read_gemini_mcp_map().size(), all) << round;
    EXPECT_EQ(count_of(read_file(grok), "[mcp_servers.r"), all) << round;
    EXPECT_EQ(vellmar::tools::read_opencode_mcp_object().size(), all) << round;
    EXPECT_EQ(vellmar::tools::read_hermes_mcp_servers().pairs().size(), all) << round;
    EXPECT_EQ(members(mcp_servers_of(kimi)), all) << round;
    EXPECT_EQ(members(mcp_servers_of(workbuddy)), all) << round;
  }
}

TEST_F(ConcurrentUpsertTest, TheFilesEndWithTheStoredDefinitionOfOneServer) {
  // Many callers change the same server at once: whichever call is stored last, the tool files must
  // show that same definition, not one that an earlier call read and projected late.
  constexpr int N = 12;
  for (int round = 0; round < 6; ++round) {
    const std::vector<std::string> errors = run_together(N, [&](int i) {
      mcp.upsert_server(make_server("same", {AppType::Claude, AppType::Gemini, AppType::OpenCode},
                                                R"({"command":"srv-)" + std::to_string(i) + R"("})"));
    });
    for (const std::string& e : errors) EXPECT_EQ(e, "<no error>");
    const json::value stored_command = stored("same")->server_.at("command");
    EXPECT_EQ(vellmar::tools::read_claude_mcp_map().at("same").at("command"), stored_command) << round;
    EXPECT_EQ(vellmar::tools::read_gemini_mcp_map().at("same").at("command"), stored_command) << round;
    EXPECT_EQ(vellmar::tools::read_opencode_mcp_object().at("same").at("command").at(0), stored_command) << round;
  }
}

}  // namespace
}  // namespace vellmar::services::mcp::test
