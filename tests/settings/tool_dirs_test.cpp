#include <gtest/gtest.h>

#include <set>

#include "settings/app_settings.h"
#include "settings/tool_dirs.h"
#include "support/config_dir_override.h"
#include "support/temp_home.h"

namespace sfs = std::filesystem;
namespace tool_dirs = vellmar::settings::tool_dirs;
using vellmar::model::AppType;
using vellmar::testing::ScopedConfigDirOverrides;
using vellmar::testing::TempHome;

TEST(ToolDirs, ClaudeDirectoryAndOverrides) {
  TempHome home;
  EXPECT_EQ(tool_dirs::config_dir(AppType::Claude), home / ".claude");
  {
    ScopedConfigDirOverrides o({{AppType::Claude, "~/work/claude"}});
    EXPECT_EQ(tool_dirs::config_dir(AppType::Claude), home / "work/claude");
  }
  {
    ScopedConfigDirOverrides o({{AppType::Claude, " /opt/claude-conf "}, {AppType::Codex, "~"}, {AppType::Kimi, "/k"},
                                {AppType::Gemini, "   "}});
    EXPECT_EQ(tool_dirs::config_dir(AppType::Claude), sfs::path("/opt/claude-conf"));
    EXPECT_EQ(tool_dirs::get_config_dir_override(AppType::Codex), home.path());
    EXPECT_FALSE(tool_dirs::get_config_dir_override(AppType::Kimi));  // Kimi has no override setting
    EXPECT_FALSE(tool_dirs::get_config_dir_override(AppType::Gemini));
    EXPECT_EQ(tool_dirs::config_dir(AppType::Gemini), home / ".gemini");
  }
  EXPECT_EQ(tool_dirs::config_dir(AppType::Claude), home / ".claude");
}

// Every application's default folder, and which applications the settings can move: the tool table and
// the settings' field table each give one row per tool, so a wrong row shows here.
TEST(ToolDirs, EveryToolsFolderAndOverride) {
  TempHome home;
  const std::map<AppType, sfs::path> folders = {
      {AppType::Claude, home / ".claude"},           {AppType::Codex, home / ".codex"},
      {AppType::Gemini, home / ".gemini"},           {AppType::GrokBuild, home / ".grok"},
      {AppType::OpenCode, home / ".config/opencode"}, {AppType::OpenClaw, home / ".openclaw"},
      {AppType::Hermes, home / ".hermes"},
  };
  const std::set<AppType> movable = {AppType::Claude,   AppType::Codex,  AppType::Gemini, AppType::GrokBuild,
                                     AppType::OpenCode, AppType::OpenClaw, AppType::Hermes, AppType::Pi,
                                     AppType::Dsh,      AppType::Omp,    AppType::ZCode};
  for (AppType app : vellmar::model::all_app_types) {
    const std::string_view id = vellmar::model::as_str(app);
    auto folder = folders.find(app);
    EXPECT_EQ(tool_dirs::config_dir(app), folder == folders.end() ? home.path() : folder->second) << id;
    EXPECT_EQ(vellmar::settings::has_config_dir_setting(app), movable.contains(app)) << id;
    ScopedConfigDirOverrides o(app, "~/moved/" + std::string(id));
    const std::optional<sfs::path> moved =
        movable.contains(app) ? std::optional(home / "moved" / std::string(id)) : std::nullopt;
    EXPECT_EQ(tool_dirs::get_config_dir_override(app), moved) << id;
    if (moved) {
      EXPECT_EQ(tool_dirs::config_dir(app), *moved) << id;
    }
  }
}
