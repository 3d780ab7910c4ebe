#include <gtest/gtest.h>

#include "model/app_type_json.h"

namespace model = vellmar::model;
using vellmar::model::AppType;

TEST(AppType, JsonFormIsTheId) {
  EXPECT_EQ(model::to_text(std::vector<AppType>{AppType::ClaudeDesktop, AppType::Omp}), R"(["claude-desktop","omp"])");
  EXPECT_EQ(model::from_text<AppType>(R"("zcode")"), AppType::ZCode);
  try {
    model::from_text<AppType>(R"("Codex")");
    ADD_FAILURE();
  } catch (const model::DecodeError& e) {
    EXPECT_EQ(e.display(), std::string("unknown variant `Codex`, expected one of `") +
                               "claude`, `claude-desktop`, `codex`, `gemini`, `grokbuild`, `opencode`, `openclaw`, "
                               "`hermes`, `pi`, `mcode`, `kimi`, `dsh`, `agy`, `omp`, `copilot`, `workbuddy`, "
                               "`codebuddy`, `zcode` at line 1 column 7");
  }
}
