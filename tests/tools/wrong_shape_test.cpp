// A tool file whose MCP container member has the wrong type: every JSON MCP writer refuses it with an
// error and leaves the file byte for byte as it was, as it does for a file that is not JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "tools/gemini/gemini_dirs.h"
#include "tools/agy/agy_mcp.h"
#include "tools/claude/claude_mcp.h"
#include "tools/copilot/copilot_mcp.h"
#include "tools/gemini/gemini_mcp.h"
#include "tools/json_file_adapter.h"
#include "tools/opencode/opencode_mcp.h"
#include "tools/pi/pi_mcp.h"
#include "tools/workbuddy/workbuddy_mcp.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/claude/claude_json.h"
#include "tools/opencode/opencode_config.h"
#include "tools/pi/pi_config.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::read_file;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class WrongShapeTest : public ::testing::Test {
 protected:
  vellmar::testing::ScopedEnv no_kimi_home{"KIMI_CODE_HOME", nullptr};
  vellmar::testing::ScopedEnv no_workbuddy_dir{"WORKBUDDY_CONFIG_DIR", nullptr};
  vellmar::testing::ScopedEnv no_copilot_home{"COPILOT_HOME", nullptr};
  vellmar::testing::ScopedEnv no_pi_dir{"PI_CODING_AGENT_DIR", nullptr};
  vellmar::testing::ScopedEnv no_pi_config{"PI_CONFIG_DIR", nullptr};
  vellmar::testing::ScopedEnv no_pi_profile{"PI_PROFILE", nullptr};
  vellmar::testing::TempHome home;
};

TEST_F(WrongShapeTest, AContainerOfTheWrongTypeIsAnErrorAndTheFileStays) {
  static const json::value definition = json::parse(R"({"command":"uvx","args":["srv"]})");
  struct Case {
    const char* writer;
    std::function<sfs::path()> path;
    const char* content;
    std::function<void()> write;
  } cases[] = {
      {"claude sync", tools::get_claude_json_path, R"({"mcpServers":[1,2],"keep":true})",
       [] { sync_server_to_claude("s", definition); }},
      {"claude remove", tools::get_claude_json_path, R"({"mcpServers":[1,2]})",
       [] { remove_server_from_claude("s"); }},
      {"claude sync, text", tools::get_claude_json_path, R"({"mcpServers":"x"})",
       [] { sync_server_to_claude("s", definition); }},
      {"gemini sync", tools::get_gemini_settings_path, R"({"mcpServers":[1,2],"theme":"x"})",
       [] { sync_server_to_gemini("s", definition); }},
      {"gemini remove", tools::get_gemini_settings_path, R"({"mcpServers":7})",
       [] { remove_server_from_gemini("s"); }},
      {"opencode sync", tools::get_opencode_config_path, "{\n  \"mcp\": [1, 2],\n  \"other\": 1\n}\n",
       [] { sync_server_to_opencode("s", definition); }},
      {"kimi sync", get_kimi_mcp_path, R"({"mcpServers":[1,2]})",
       [] { sync_json_file_mcp_entry(KIMI_CODE_MCP_ADAPTER, "s", &definition); }},
      {"workbuddy sync", get_workbuddy_mcp_path, R"({"mcpServers":[1,2]})",
       [] { sync_server_to_workbuddy("s", &definition); }},
      {"antigravity sync", get_agy_mcp_path, R"({"mcpServers":[1,2]})",
       [] { sync_agy_mcp_server("s", &definition); }},
      {"copilot sync", get_copilot_mcp_config_path, R"({"mcpServers":[1,2]})",
       [] { sync_copilot_mcp_server("s", &definition); }},
      {"pi sync", [] { return tools::get_pi_agent_dir() / "mcp.json"; }, R"({"mcpServers":[1,2]})",
       [] { sync_pi_mcp_server("s", &definition); }},
  };
  for (const Case& c : cases) {
    const sfs::path path = c.path();
    sfs::create_directories(path.parent_path());
    sfs::create_directories(home / ".claude");
    sfs::create_directories(home / ".gemini");
    write_file(path, c.content);
    bool failed = false;
    try {
      c.write();
    } catch (const AppError&) {
      failed = true;
    }
    EXPECT_TRUE(failed) << c.writer;
    EXPECT_EQ(read_file(path), c.content) << c.writer;
    sfs::remove(path);
  }
}

}  // namespace
