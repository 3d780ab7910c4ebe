#include "formats/env_file.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "live/guarded_text_edit.h"

namespace {

using namespace vellmar;
using namespace vellmar::formats;
using namespace vellmar::live;

const std::filesystem::path kEnv = "/home/u/.gemini/.env";

EnvLivePatch set_one(std::string k, std::string v) {
  EnvLivePatch p;
  p.set.emplace_back(std::move(k), std::move(v));
  return p;
}

TEST(EnvFile, PatchTable) {
  EnvLivePatch remove_x;
  remove_x.remove_if_equal.push_back({"KEY", {"x"}});
  EnvLivePatch owned;
  owned.remove_matching = [](std::string_view k) { return k.rfind("GOOGLE_", 0) == 0; };
  owned.set.emplace_back("GOOGLE_A", "1");
  EnvLivePatch removes;
  removes.remove = {"B", "A"};
  removes.set.emplace_back("A", "kept");

  struct Case {
    const char* name;
    std::optional<std::string> input;
    EnvLivePatch patch;
    std::string expected;
  } cases[] = {
      {"final newline kept", "A=1\nB=2\n", set_one("B", "3"), "A=1\nB=3\n"},
      {"no final newline kept", "A=1\nB=2", set_one("B", "3"), "A=1\nB=3"},
      {"crlf kept", "A=1\r\nB=2\r\n", set_one("C", "3"), "A=1\r\nB=2\r\nC=3\r\n"},
      {"export kept", "  export API_KEY=old # note\n", set_one("API_KEY", "new"), "export API_KEY=new\n"},
      {"duplicates collapse", "K=1\nX=0\nK=2\n", set_one("K", "9"), "K=9\nX=0\n"},
      {"append before final newline", "# c\nA=1\n", set_one("NEW", "v"), "# c\nA=1\nNEW=v\n"},
      {"missing file", std::nullopt, set_one("A", "1"), "A=1\n"},
      {"empty file", "", set_one("A", "1"), "A=1\n"},
      {"conditional removal", "KEY=\"x\"\nKEY=y\nKEY='x'\n", remove_x, "KEY=y\n"},
      {"comments and odd keys untouched", "# KEY=x\nMY-KEY=x\nKEY = x \n", remove_x, "# KEY=x\nMY-KEY=x\n"},
      {"owned keys cleared except set", "GOOGLE_A=0\nGOOGLE_B=1\nOTHER=2\n", owned, "GOOGLE_A=1\nOTHER=2\n"},
      {"set key never removed", "A=1\nB=2\n", removes, "A=kept\n"},
      {"stray carriage returns do not turn into crlf", "A=1\r\r\nB=2\r", set_one("B", "3"), "A=1\r\nB=3"},
      {"lf file with a stray carriage return", "X=1\nY=2\r", set_one("Z", "3"), "X=1\nY=2\nZ=3"},
      {"everything removed", "B=2\n", [] { EnvLivePatch p; p.remove = {"B"}; return p; }(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = c.input ? std::optional<std::string_view>(*c.input) : std::nullopt;
    EXPECT_EQ(render_env_live_edit(c.patch, kEnv, in), c.expected);
  }
}

TEST(EnvFile, ValueConditionalRemovalRule) {
  EnvRemovalRule rule{"K", {"abc"}};
  for (const char* line : {"K=abc", "K= \"abc\"", "K='abc'", "export K=abc"}) EXPECT_TRUE(env_line_matches_removal(rule, line)) << line;
  for (const char* line : {"K=abcd", "K=\"abc'", "K", "# K=abc", "J=abc"}) EXPECT_FALSE(env_line_matches_removal(rule, line)) << line;
  EXPECT_FALSE(env_line_matches_removal({"K", {}}, "K=abc"));
  // A value that is a lone quote is not unquoted (and not read past its end).
  EXPECT_TRUE(env_line_matches_removal({"K", {"\""}}, "K=\""));
  EXPECT_TRUE(env_line_matches_removal({"K", {"'"}}, "K='"));
  EXPECT_TRUE(env_line_matches_removal({"K", {""}}, "K=\"\""));
}

TEST(EnvFile, ParseEnvText) {
  auto vars = parse_env_text("A=1\r\n# c\nexport B = \"two\" \nA=3\nbad line\n");
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0], (std::pair<std::string, std::string>{"A", "3"}));
  EXPECT_EQ(vars[1], (std::pair<std::string, std::string>{"B", "\"two\""}));
}

TEST(EnvFile, RefusesInjectionAndBadText) {
  for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"A", "x\nB=evil"}, {"A", "x\rB=evil"}, {"A", std::string("x\0y", 3)}, {"A\nB", "x"}, {"A=B", "x"}, {"", "x"}}) {
    try {
      render_env_live_edit(set_one(k, v), kEnv, std::string_view("A=1\n"));
      ADD_FAILURE() << "accepted " << k;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput);
    }
  }
  try {
    render_env_live_edit(set_one("A", "1"), kEnv, std::string_view("A=1\nB=\xff\n"));
    ADD_FAILURE();
  } catch (const LivePatchError& e) {
    EXPECT_EQ(e.kind(), LivePatchError::Kind::Parse);
    EXPECT_EQ(e.line(), 2u);
    EXPECT_EQ(e.column(), 3u);
  }
}

TEST(GuardedEnvEdit, Policies) {
  GuardedEnvEdit edit;
  edit.guards = std::vector<EnvEditGuard>{{"GEMINI_API_KEY", "a", "b"}, {"GEMINI_MODEL", "m0", "m1"}};
  struct Case {
    std::string live;
    ConflictPolicy policy;
    std::optional<std::string> expected;  // nothing: EditConflict
  } cases[] = {
      {"GEMINI_API_KEY=b\nGEMINI_MODEL=m0\n", ConflictPolicy::Refuse, "GEMINI_API_KEY=b\nGEMINI_MODEL=m1\n"},
      {"GEMINI_API_KEY=c\nGEMINI_MODEL=m0\n", ConflictPolicy::Refuse, std::nullopt},
      {"GEMINI_API_KEY=c\nGEMINI_MODEL=m0\n", ConflictPolicy::KeepTheirs, "GEMINI_API_KEY=c\nGEMINI_MODEL=m1\n"},
      {"GEMINI_API_KEY=c\nGEMINI_MODEL=m0\n", ConflictPolicy::KeepMine, "GEMINI_API_KEY=b\nGEMINI_MODEL=m1\n"},
  };
  for (const auto& c : cases) {
    edit.policy = c.policy;
    if (c.expected) {
      EXPECT_EQ(render_guarded_env_edit(edit, kEnv, std::string_view(c.live)), *c.expected);
      continue;
    }
    try {
      render_guarded_env_edit(edit, kEnv, std::string_view(c.live));
      ADD_FAILURE();
    } catch (const LivePatchError& e) {
      EXPECT_EQ(e.into_app_error().display(),
                R"({"code":"LIVE_EDIT_CONFLICT","path":"/home/u/.gemini/.env","keys":[".env GEMINI_API_KEY"]})");
    }
  }
  // A guard without a target removes its key; the edit's own patch runs after the guards.
  GuardedEnvEdit removal;
  removal.guards = std::vector<EnvEditGuard>{{"X", "1", std::nullopt}};
  removal.patch = set_one("Y", "2");
  EXPECT_EQ(render_guarded_env_edit(removal, kEnv, std::string_view("X=1\n")), "Y=2\n");
  EXPECT_EQ(render_guarded_env_edit(GuardedEnvEdit{}, kEnv, std::nullopt), "");
}

}  // namespace
