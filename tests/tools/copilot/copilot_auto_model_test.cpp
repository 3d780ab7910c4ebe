#include "tools/copilot/copilot_auto_model.h"

#include <gtest/gtest.h>

#include "support/record_keys.h"

namespace {

using namespace vellmar;

TEST(CopilotAutoResponse, RequiresTokenAndModel) {
  vellmar::testing::expect_record_keys({"CopilotAutoResponse",
                                        vellmar::testing::record_reader<tools::CopilotAutoResponse>(),
                                        {"session_token", "selected_model", "expires_at"},
                                        {"session_token", "selected_model"}});
  auto answer = model::from_text<tools::CopilotAutoResponse>(
      R"({"selected_model":"gpt-5-mini","session_token":"tok","expires_at":1767225600,"discount":0.1})");
  EXPECT_EQ(answer.selected_model_, "gpt-5-mini");
  EXPECT_EQ(answer.session_token_, "tok");
  EXPECT_EQ(json::to_compact(*answer.expires_at_), "1767225600");
}

}  // namespace
