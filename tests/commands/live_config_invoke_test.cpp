// The live-config read and removal commands as `vellmar invoke` runs them in a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/run_vellmar.h"
#include "support/temp_home.h"
#include "tools/gemini/gemini_dirs.h"

namespace vellmar::commands {
namespace {

using testing::RunResult;

// The last line of a failed run's error output: the answer, after any log lines.
std::string lci_answer(const RunResult& r) {
  std::string text = r.err;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t cut = text.rfind('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

class LiveConfigInvoke : public ::testing::Test {
 protected:
  LiveConfigInvoke() { settings::reset_settings_store_for_tests(); }
  ~LiveConfigInvoke() override { settings::reset_settings_store_for_tests(); }

  testing::TempHome home;
  RunResult invoke(std::string command, std::string args) {
    return testing::run_vellmar({"invoke", std::move(command), std::move(args)}, home.path());
  }
};

TEST_F(LiveConfigInvoke, GeminiSettingsAnswerTheEnvFileOrItsMissingFileError) {
  RunResult r = invoke("read_live_provider_settings", R"({"app":"gemini"})");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lci_answer(r), "Gemini .env 文件不存在 (Gemini .env file not found)") << r.err;

  testing::write_file(tools::get_gemini_env_path(), "GEMINI_API_KEY=k\nGEMINI_MODEL=g\n");
  r = invoke("read_live_provider_settings", R"({"app":"gemini"})");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), J(R"({"env": {"GEMINI_API_KEY": "k", "GEMINI_MODEL": "g"}, "config": {}})"));

  r = invoke("read_live_provider_settings", R"({"app":"nope"})");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(lci_answer(r).find("nope"), std::string::npos) << r.err;
}

TEST_F(LiveConfigInvoke, RemovalAnswersTrueOrTheRefusal) {
  RunResult r = invoke("remove_provider_from_live_config", R"({"app":"claude","id":"p"})");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(lci_answer(r), "App claude does not support remove from live config") << r.err;

  r = invoke("remove_provider_from_live_config", R"({"app":"opencode","id":"p"})");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::value(true));
}

}  // namespace
}  // namespace vellmar::commands
