// Where the tools keep their configuration: the folders the settings can move, and each tool's own rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/paths.h"
#include "support/config_dir_override.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/agy/agy_dirs.h"
#include "tools/claude/claude_dirs.h"
#include "tools/codebuddy/codebuddy_dirs.h"
#include "tools/codex/codex_dirs.h"
#include "tools/gemini/gemini_dirs.h"
#include "tools/grokbuild/grokbuild_dirs.h"
#include "tools/hermes/hermes_dirs.h"
#include "tools/opencode/opencode_dirs.h"

namespace sfs = std::filesystem;
namespace tools = vellmar::tools;
using vellmar::model::AppType;
using vellmar::testing::ScopedConfigDirOverrides;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempDir;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

TEST(ToolDirectories, ClaudeAndAntigravityDirectories) {
  TempHome home;
  EXPECT_EQ(tools::get_claude_config_dir(), home / ".claude");
  EXPECT_EQ(tools::get_agy_config_dir(), home / ".gemini/antigravity");
  {
    ScopedConfigDirOverrides o({{AppType::Claude, "~/work/claude"}});
    EXPECT_EQ(tools::get_claude_config_dir(), home / "work/claude");
    EXPECT_EQ(tools::get_agy_config_dir(), home / ".gemini/antigravity");
  }
  EXPECT_EQ(tools::get_claude_config_dir(), home / ".claude");
}

TEST(ToolDirectories, CodexGeminiAndGrokDirectories) {
  TempHome home;
  EXPECT_EQ(tools::get_codex_config_path(), home / ".codex/config.toml");
  EXPECT_EQ(tools::get_gemini_settings_path(), home / ".gemini/settings.json");
  EXPECT_EQ(tools::get_grokbuild_config_dir(), home / ".grok");
  ScopedConfigDirOverrides o({{AppType::Codex, "/c"}, {AppType::Gemini, "~/g"}, {AppType::GrokBuild, " /x/grok "}});
  EXPECT_EQ(tools::get_codex_config_path(), sfs::path("/c/config.toml"));
  EXPECT_EQ(tools::get_gemini_settings_path(), home / "g/settings.json");
  EXPECT_EQ(tools::get_grokbuild_config_dir(), sfs::path("/x/grok"));
}

TEST(ToolDirectories, CodebuddyMcpFileCandidates) {
  TempHome home;
  ScopedEnv unset("CODEBUDDY_CONFIG_DIR", nullptr);
  EXPECT_EQ(tools::get_codebuddy_config_dir(), home / ".codebuddy");
  // None present: the first candidate.
  EXPECT_EQ(tools::get_codebuddy_mcp_config_path(), home / ".codebuddy/.mcp.json");
  // Only the home directory's file.
  write_file(home / ".codebuddy.json", "{}");
  EXPECT_EQ(tools::get_codebuddy_mcp_config_path(), home / ".codebuddy.json");
  // Both files in the CodeBuddy directory: ".mcp.json" first.
  write_file(home / ".codebuddy/mcp.json", "{}");
  EXPECT_EQ(tools::get_codebuddy_mcp_config_path(), home / ".codebuddy/mcp.json");
  write_file(home / ".codebuddy/.mcp.json", "{}");
  EXPECT_EQ(tools::get_codebuddy_mcp_config_path(), home / ".codebuddy/.mcp.json");

  TempDir moved;
  {
    ScopedEnv env("CODEBUDDY_CONFIG_DIR", ("  " + moved.path().string() + " ").c_str());
    EXPECT_EQ(tools::get_codebuddy_config_dir(), moved.path());
    EXPECT_EQ(tools::get_codebuddy_mcp_config_path(), moved / ".mcp.json");
    write_file(moved / ".codebuddy.json", "{}");
    EXPECT_EQ(tools::get_codebuddy_mcp_config_path(), moved / ".codebuddy.json");
  }
  {
    ScopedEnv blanks("CODEBUDDY_CONFIG_DIR", "   ");
    EXPECT_EQ(tools::get_codebuddy_config_dir(), home / ".codebuddy");
    EXPECT_EQ(tools::get_codebuddy_mcp_config_path(), home / ".codebuddy/.mcp.json");
  }
}

TEST(ToolDirectories, CodexAppVersions) {
  if (sfs::exists("/Applications")) GTEST_SKIP() << "a system applications folder would add its bundles";
  TempHome home;
  TempDir local;
  {
    ScopedEnv env("LOCALAPPDATA", nullptr);
    EXPECT_TRUE(tools::list_codex_app_versions().empty());
  }
  auto package = [&](const char* bundle) {
    return home / "Applications" / bundle / "Contents/Resources/codex-cli/codex-package.json";
  };
  write_file(package("ChatGPT.app"), R"({"version": "1.2.3", "name": "codex"})");
  write_file(package("Codex.app"), R"({"version": 26})");  // not a string: nothing
  sfs::path bin = local / "OpenAI/Codex/bin";
  write_file(bin / "0.40.0/codex.exe", "");
  sfs::create_directories(bin / "0.39.0");  // no codex.exe
  ScopedEnv env("LOCALAPPDATA", local.path().c_str());
  std::vector<std::string> versions = tools::list_codex_app_versions();
  EXPECT_EQ(versions, (std::vector<std::string>{"1.2.3", "0.40.0"}));

  write_file(package("Codex.app"), R"({"version": "2.0.0"})");
  write_file(package("ChatGPT.app"), "not json");
  versions = tools::list_codex_app_versions();
  EXPECT_EQ(versions, (std::vector<std::string>{"2.0.0", "0.40.0"}));
}

TEST(ToolDirectories, OpenCodeAndHermesDirectories) {
  TempHome home;
  ScopedEnv hermes_home("HERMES_HOME", "/elsewhere/hermes");
  EXPECT_EQ(tools::get_opencode_config_dir(), home / ".config/opencode");
  // Under a test home the environment does not move Hermes.
  EXPECT_EQ(tools::get_hermes_config_dir(), home / ".hermes");
  {
    ScopedConfigDirOverrides o({{AppType::OpenCode, "~/oc"}, {AppType::Hermes, "  ~/h  "}});
    EXPECT_EQ(tools::get_opencode_config_dir(), home / "oc");
    EXPECT_EQ(tools::get_hermes_config_dir(), home / "h");
  }
}

TEST(ToolDirectories, HermesDirectoryWithoutATestHome) {
  ScopedEnv no_test_home("ZQ_VARNEL_TEST_HOME", nullptr);
  const sfs::path real_home = vellmar::paths::get_home_dir();
  struct Case {
    const char* hermes_home;
    const char* local_app_data;
    sfs::path expected;
  } cases[] = {
      {"  /x/h  ", "/l", "/x/h"},
      {"   ", " /l ", "/l/hermes"},
      {nullptr, "", real_home / "AppData" / "Local" / "hermes"},
  };
  for (const Case& c : cases) {
    ScopedEnv h("HERMES_HOME", c.hermes_home);
    ScopedEnv l("LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(tools::get_hermes_config_dir(), c.expected);
  }
}
