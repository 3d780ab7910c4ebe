// The start-up information commands as `vellmar invoke` runs them in a temporary home.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "settings/settings_store.h"
#include "support/run_vellmar.h"
#include "support/temp_home.h"
#include "tools/opencode/opencode_dirs.h"

namespace {

using namespace vellmar;

class StartupInfoInvoke : public ::testing::Test {
 protected:
  StartupInfoInvoke() { settings::reset_settings_store_for_tests(); }
  ~StartupInfoInvoke() override { settings::reset_settings_store_for_tests(); }

  json::value answer(const std::string& command) {
    vellmar::testing::RunResult r = vellmar::testing::run_vellmar({"invoke", command, "{}"}, home.path());
    EXPECT_EQ(r.code, 0) << command << ": " << r.err;
    return json::parse(r.out);
  }

  vellmar::testing::TempHome home;
};

TEST_F(StartupInfoInvoke, AnswersWhatTheToolsAndStartUpHold) {
  EXPECT_EQ(answer("get_claude_desktop_default_routes"),
            json::parse(R"([{"routeId":"claude-sonnet-5","envKey":"ANTHROPIC_DEFAULT_SONNET_MODEL","supports1m":true},
                            {"routeId":"claude-opus-5","envKey":"ANTHROPIC_DEFAULT_OPUS_MODEL","supports1m":true},
                            {"routeId":"claude-haiku-4-5","envKey":"ANTHROPIC_DEFAULT_HAIKU_MODEL","supports1m":true},
                            {"routeId":"claude-fable-5","envKey":"ANTHROPIC_DEFAULT_FABLE_MODEL","supports1m":true}])"));
  EXPECT_EQ(answer("take_startup_attach_failures"), json::parse("[]"));
  EXPECT_EQ(answer("get_zcode_live_provider_ids"), json::parse("[]"));
  EXPECT_EQ(answer("import_zcode_providers_from_live"), json::parse("0"));

  vellmar::testing::write_file(tools::get_opencode_config_dir() / "opencode.json",
                               R"({"provider": {"zeta": {"npm": "a", "options": {}}, "alpha": {"npm": "b", "options": {}}}})");
  EXPECT_EQ(answer("get_opencode_live_provider_ids"), json::parse(R"(["zeta","alpha"])"));
}

}  // namespace
