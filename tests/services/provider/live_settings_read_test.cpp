#include "services/provider/live_settings_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/claude/claude_dirs.h"
#include "tools/codex/codex_dirs.h"
#include "tools/codex/codex_login_files.h"
#include "tools/copilot/copilot_providers.h"
#include "tools/gemini/gemini_dirs.h"
#include "tools/hermes/hermes_config.h"
#include "tools/kimi/kimi_config.h"
#include "tools/openclaw/openclaw_config.h"
#include "tools/opencode/opencode_dirs.h"

namespace {

using namespace vellmar;
using services::provider::read_live_settings;
using model::AppType;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class LiveSettingsRead : public ::testing::Test {
 protected:
  LiveSettingsRead() { settings::reset_settings_store_for_tests(); }
  ~LiveSettingsRead() override { settings::reset_settings_store_for_tests(); }
  vellmar::testing::TempHome home;
  vellmar::testing::ScopedEnv kimi_home{"KIMI_CODE_HOME", nullptr};
};

TEST_F(LiveSettingsRead, MissingFilesAndRefusalsNeverCreateAnything) {
  struct Case {
    AppType app;
    std::string key;  // localized key, or the InvalidInput text
  };
  const Case cases[] = {
      {AppType::Claude, "claude.live.missing"},
      {AppType::ClaudeDesktop, "claude_desktop.live.read_unsupported"},
      {AppType::Gemini, "gemini.env.missing"},
      {AppType::OpenCode, "opencode.config.missing"},
      {AppType::OpenClaw, "openclaw.config.missing"},
      {AppType::Hermes, "hermes.config.missing"},
      {AppType::Codex, "codex.live.missing"},
      {AppType::Copilot, "copilot.config.missing"},
      {AppType::Pi, "无效输入: Pi providers are read from Pi's native models file"},
      {AppType::Omp, "无效输入: Oh My Pi providers are read from Oh My Pi's native models file"},
  };
  for (const Case& c : cases) {
    AppError e = error_of([&] { (void)read_live_settings(c.app); });
    if (e.kind() == AppError::Kind::Localized) EXPECT_EQ(e.key(), c.key) << model::as_str(c.app);
    else EXPECT_EQ(e.display(), c.key) << model::as_str(c.app);
  }
  EXPECT_TRUE(sfs::is_empty(home.path())) << "a read created files";
}

TEST_F(LiveSettingsRead, GeminiNeedsItsEnvFileAndDefaultsItsSettings) {
  write_file(tools::get_gemini_settings_path(), R"({"model": {"name": "g"}})");
  EXPECT_EQ(error_of([] { (void)read_live_settings(AppType::Gemini); }).key(), "gemini.env.missing");

  write_file(tools::get_gemini_env_path(),
             "# comment\nexport GEMINI_API_KEY=\"k\"\nGOOGLE_GEMINI_BASE_URL = https://g.example\nbroken line\n"
             "GEMINI_MODEL=a\nGEMINI_MODEL='b'\n");
  EXPECT_EQ(read_live_settings(AppType::Gemini),
            J(R"({"env": {"GEMINI_API_KEY": "k", "GOOGLE_GEMINI_BASE_URL": "https://g.example",
                  "GEMINI_MODEL": "b"}, "config": {"model": {"name": "g"}}})"));

  sfs::remove(tools::get_gemini_settings_path());
  write_file(tools::get_gemini_env_path(), "\n");
  EXPECT_EQ(json::to_compact(read_live_settings(AppType::Gemini)), R"({"env":{},"config":{}})");
}

TEST_F(LiveSettingsRead, ClaudeAndCodexComeBackInTheProviderShape) {
  write_file(tools::get_claude_settings_path(), R"({"env": {"ANTHROPIC_MODEL": "m"}, "x": [1]})");
  EXPECT_EQ(read_live_settings(AppType::Claude), J(R"({"env": {"ANTHROPIC_MODEL": "m"}, "x": [1]})"));
  write_file(tools::get_claude_settings_path(), "{not json");
  EXPECT_EQ(error_of([] { (void)read_live_settings(AppType::Claude); }).kind(), AppError::Kind::Json);

  // config.toml alone: an empty login object.
  write_file(tools::get_codex_config_path(), "model = \"gpt\"\n");
  EXPECT_EQ(read_live_settings(AppType::Codex), J(R"({"auth": {}, "config": "model = \"gpt\"\n"})"));
  // auth.json alone: an empty text. A broken auth.json wins over a broken config.toml.
  sfs::remove(tools::get_codex_config_path());
  write_file(tools::get_codex_auth_path(), R"({"OPENAI_API_KEY": "k"})");
  EXPECT_EQ(read_live_settings(AppType::Codex), J(R"({"auth": {"OPENAI_API_KEY": "k"}, "config": ""})"));
  write_file(tools::get_codex_auth_path(), "{");
  write_file(tools::get_codex_config_path(), "= broken");
  EXPECT_EQ(error_of([] { (void)read_live_settings(AppType::Codex); }).kind(), AppError::Kind::Json);
}

TEST_F(LiveSettingsRead, MultiProviderFilesAreReadWhole) {
  write_file(tools::get_hermes_config_path(), "custom_providers:\n  - name: h\n    base_url: https://h.example\n");
  EXPECT_EQ(read_live_settings(AppType::Hermes),
            J(R"({"custom_providers": [{"name": "h", "base_url": "https://h.example"}]})"));
  write_file(tools::get_opencode_config_dir() / "opencode.json", R"({"provider": {"p": {"npm": "x"}}})");
  EXPECT_EQ(read_live_settings(AppType::OpenCode), J(R"({"provider": {"p": {"npm": "x"}}})"));
  write_file(tools::get_kimi_config_path(), "[providers.k]\ntype = \"openai\"\n");
  EXPECT_EQ(read_live_settings(AppType::Kimi), J(R"({"providers": {"k": {"type": "openai"}}})"));
  write_file(tools::get_openclaw_config_path(), R"({models: {providers: {o: {}}}})");
  EXPECT_EQ(read_live_settings(AppType::OpenClaw), J(R"({"models": {"providers": {"o": {}}}})"));
}

TEST_F(LiveSettingsRead, CopilotModelIsLeftOutWhenItNamesAListedProvider) {
  write_file(tools::get_copilot_settings_path(), R"({"model": "gpt-5"})");
  EXPECT_EQ(read_live_settings(AppType::Copilot), J(R"({"env": {"COPILOT_MODEL": "gpt-5"}})"));
  write_file(tools::get_copilot_providers_path(), R"({"providers": [{"name": "mine"}]})");
  write_file(tools::get_copilot_settings_path(), R"({"model": "mine/m1"})");
  EXPECT_EQ(read_live_settings(AppType::Copilot), J(R"({"env": {}})"));
  write_file(tools::get_copilot_settings_path(), R"({"model": "other/m1"})");
  EXPECT_EQ(read_live_settings(AppType::Copilot), J(R"({"env": {"COPILOT_MODEL": "other/m1"}})"));
}

}  // namespace
