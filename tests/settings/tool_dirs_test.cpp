#include <gtest/gtest.h>

#include <cstdlib>

#include "core/paths.h"
#include "settings/tool_dirs.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace sfs = std::filesystem;
namespace tool_dirs = vellmar::tool_dirs;
using vellmar::app::AppType;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempDir;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

namespace {

// Installs an override hook for the test's life.
struct ScopedOverrides {
  explicit ScopedOverrides(std::map<AppType, std::string> values) {
    tool_dirs::set_config_dir_override_hook([values](AppType app) -> std::optional<std::string> {
      auto it = values.find(app);
      if (it == values.end()) return std::nullopt;
      return it->second;
    });
  }
  ~ScopedOverrides() { tool_dirs::set_config_dir_override_hook(nullptr); }
};

}  // namespace

TEST(ToolDirs, ClaudeDirectoryAndOverrides) {
  TempHome home;
  EXPECT_EQ(tool_dirs::get_claude_config_dir(), home / ".claude");
  EXPECT_EQ(tool_dirs::get_agy_config_dir(), home / ".gemini/antigravity");
  {
    ScopedOverrides o({{AppType::Claude, "~/work/claude"}});
    EXPECT_EQ(tool_dirs::get_claude_config_dir(), home / "work/claude");
  }
  {
    ScopedOverrides o({{AppType::Claude, " /opt/claude-conf "}, {AppType::Codex, "~"}, {AppType::Kimi, "/k"},
                       {AppType::Gemini, "   "}});
    EXPECT_EQ(tool_dirs::get_claude_config_dir(), sfs::path("/opt/claude-conf"));
    EXPECT_EQ(tool_dirs::get_config_dir_override(AppType::Codex), home.path());
    EXPECT_FALSE(tool_dirs::get_config_dir_override(AppType::Kimi));  // Kimi has no override setting
    EXPECT_FALSE(tool_dirs::get_config_dir_override(AppType::Gemini));
  }
  EXPECT_EQ(tool_dirs::get_claude_config_dir(), home / ".claude");
}

TEST(ToolDirs, CodexGeminiAndGrokDirectories) {
  TempHome home;
  EXPECT_EQ(tool_dirs::get_codex_config_path(), home / ".codex/config.toml");
  EXPECT_EQ(tool_dirs::get_gemini_settings_path(), home / ".gemini/settings.json");
  EXPECT_EQ(tool_dirs::get_grokbuild_config_dir(), home / ".grok");
  ScopedOverrides o({{AppType::Codex, "/c"}, {AppType::Gemini, "~/g"}, {AppType::GrokBuild, " /x/grok "}});
  EXPECT_EQ(tool_dirs::get_codex_config_path(), sfs::path("/c/config.toml"));
  EXPECT_EQ(tool_dirs::get_gemini_settings_path(), home / "g/settings.json");
  EXPECT_EQ(tool_dirs::get_grokbuild_config_dir(), sfs::path("/x/grok"));
}

TEST(ToolDirs, CodebuddyMcpFileCandidates) {
  TempHome home;
  ScopedEnv unset("CODEBUDDY_CONFIG_DIR", nullptr);
  EXPECT_EQ(tool_dirs::get_codebuddy_config_dir(), home / ".codebuddy");
  // None present: the first candidate.
  EXPECT_EQ(tool_dirs::get_codebuddy_mcp_config_path(), home / ".codebuddy/.mcp.json");
  // Only the home directory's file.
  write_file(home / ".codebuddy.json", "{}");
  EXPECT_EQ(tool_dirs::get_codebuddy_mcp_config_path(), home / ".codebuddy.json");
  // Both files in the CodeBuddy directory: ".mcp.json" first.
  write_file(home / ".codebuddy/mcp.json", "{}");
  EXPECT_EQ(tool_dirs::get_codebuddy_mcp_config_path(), home / ".codebuddy/mcp.json");
  write_file(home / ".codebuddy/.mcp.json", "{}");
  EXPECT_EQ(tool_dirs::get_codebuddy_mcp_config_path(), home / ".codebuddy/.mcp.json");

  TempDir moved;
  {
    ScopedEnv env("CODEBUDDY_CONFIG_DIR", ("  " + moved.path().string() + " ").c_str());
    EXPECT_EQ(tool_dirs::get_codebuddy_config_dir(), moved.path());
    EXPECT_EQ(tool_dirs::get_codebuddy_mcp_config_path(), moved / ".mcp.json");
    write_file(moved / ".codebuddy.json", "{}");
    EXPECT_EQ(tool_dirs::get_codebuddy_mcp_config_path(), moved / ".codebuddy.json");
  }
  {
    ScopedEnv blanks("CODEBUDDY_CONFIG_DIR", "   ");
    EXPECT_EQ(tool_dirs::get_codebuddy_config_dir(), home / ".codebuddy");
    EXPECT_EQ(tool_dirs::get_codebuddy_mcp_config_path(), home / ".codebuddy/.mcp.json");
  }
}

TEST(ToolDirs, CodexAppVersions) {
  if (sfs::exists("/Applications")) GTEST_SKIP() << "a system applications folder would add its bundles";
  TempHome home;
  TempDir local;
  {
    ScopedEnv env("LOCALAPPDATA", nullptr);
    EXPECT_TRUE(tool_dirs::list_codex_app_versions().empty());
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
  std::vector<std::string> versions = tool_dirs::list_codex_app_versions();
  EXPECT_EQ(versions, (std::vector<std::string>{"1.2.3", "0.40.0"}));

  write_file(package("Codex.app"), R"({"version": "2.0.0"})");
  write_file(package("ChatGPT.app"), "not json");
  versions = tool_dirs::list_codex_app_versions();
  EXPECT_EQ(versions, (std::vector<std::string>{"2.0.0", "0.40.0"}));
}

TEST(ToolDirs, OpenCodeAndHermesDirectories) {
  TempHome home;
  ScopedEnv hermes_home("HERMES_HOME", "/elsewhere/hermes");
  EXPECT_EQ(tool_dirs::get_opencode_config_dir(), home / ".config/opencode");
  // Under a test home the environment does not move Hermes.
  EXPECT_EQ(tool_dirs::get_hermes_config_dir(), home / ".hermes");
  {
    ScopedOverrides o({{AppType::OpenCode, "~/oc"}, {AppType::Hermes, "  ~/h  "}});
    EXPECT_EQ(tool_dirs::get_opencode_config_dir(), home / "oc");
    EXPECT_EQ(tool_dirs::get_hermes_config_dir(), home / "h");
  }
}

TEST(ToolDirs, HermesDirectoryWithoutATestHome) {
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
    EXPECT_EQ(tool_dirs::get_hermes_config_dir(), c.expected);
  }
}
