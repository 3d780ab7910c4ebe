#include <gtest/gtest.h>

#include "app/app_order.h"

using vellmar::model::AppType;
using vellmar::model::as_str;
using vellmar::app::resolve_app_order;

namespace {

std::vector<std::string> ids(const std::vector<AppType>& apps) {
  std::vector<std::string> out;
  for (AppType a : apps) out.emplace_back(as_str(a));
  return out;
}

const std::vector<std::string> fixed = {"claude", "claude-desktop", "codex", "gemini", "grokbuild", "opencode",
                                        "openclaw", "hermes", "pi", "mcode", "kimi", "dsh", "agy", "omp",
                                        "copilot", "workbuddy", "codebuddy", "zcode"};

}  // namespace

TEST(AppOrder, IdsRoundTripInTheFixedOrder) {
  EXPECT_EQ(ids({vellmar::model::all_app_types.begin(), vellmar::model::all_app_types.end()}), fixed);
  for (AppType a : vellmar::model::all_app_types) EXPECT_EQ(vellmar::model::app_type_from_id(as_str(a)), a);
  EXPECT_FALSE(vellmar::model::app_type_from_id("Claude"));
  EXPECT_FALSE(vellmar::model::app_type_from_id("claude_desktop"));
}

TEST(AppOrder, CompletesTheStoredOrder) {
  using Stored = std::optional<std::vector<std::string>>;
  struct Case {
    Stored stored;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, fixed},
      {std::vector<std::string>{}, fixed},
      {std::vector<std::string>{"gemini"}, fixed},
      {std::vector<std::string>{"codex", "claude"},
       {"codex", "gemini", "grokbuild", "opencode", "openclaw", "hermes", "pi", "mcode", "kimi", "dsh", "agy",
        "omp", "copilot", "workbuddy", "codebuddy", "zcode", "claude", "claude-desktop"}},
      {std::vector<std::string>{"zcode", "Claude", "codex", "codex"},
       {"claude", "claude-desktop", "zcode", "codex", "gemini", "grokbuild", "opencode", "openclaw", "hermes",
        "pi", "mcode", "kimi", "dsh", "agy", "omp", "copilot", "workbuddy", "codebuddy"}},
      // A full reversed order is kept as it is.
      {std::vector<std::string>(fixed.rbegin(), fixed.rend()), std::vector<std::string>(fixed.rbegin(), fixed.rend())},
      // Unknown ids only: the fixed order.
      {std::vector<std::string>{"", " codex", "vscode"}, fixed},
      // A run of missing applications after the last placed one stays together.
      {std::vector<std::string>{"kimi", "claude-desktop"},
       {"claude", "kimi", "dsh", "agy", "omp", "copilot", "workbuddy", "codebuddy", "zcode", "claude-desktop",
        "codex", "gemini", "grokbuild", "opencode", "openclaw", "hermes", "pi", "mcode"}},
  };
  for (const auto& c : cases) {
    auto got = ids(resolve_app_order(c.stored));
    EXPECT_EQ(got, c.expected) << (c.stored ? testing::PrintToString(*c.stored) : "absent");
    EXPECT_EQ(got.size(), 18u);
  }
}
