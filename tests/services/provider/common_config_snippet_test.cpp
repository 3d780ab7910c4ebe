#include "services/provider/common_config_snippet.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using model::AppType;
using services::provider::strip_common_config_snippet;

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Message);
    return e.display();
  }
  ADD_FAILURE() << "no AppError";
  return {};
}

TEST(CommonConfigSnippet, BlankSnippetChangesNothing) {
  json::value settings = J(R"({"env": {"A": "1"}, "config": "x = [broken"})");
  for (AppType app : {AppType::Claude, AppType::Codex, AppType::Gemini, AppType::OpenCode})
    EXPECT_EQ(strip_common_config_snippet(app, settings, " \n\t"), settings);
}

TEST(CommonConfigSnippet, ClaudeAndGemini) {
  json::value claude = J(R"({"env": {"A": "1", "B": "2"}, "includeCoAuthoredBy": false, "permissions": {"allow": ["x", "y"]}})");
  EXPECT_EQ(json::to_compact(strip_common_config_snippet(
                AppType::Claude, claude, R"({"includeCoAuthoredBy": false, "permissions": {"allow": ["y"]}})")),
            R"({"env":{"A":"1","B":"2"},"permissions":{"allow":["x"]}})");
  EXPECT_EQ(json::to_compact(claude.at("permissions")), R"({"allow":["x","y"]})");  // the input is untouched

  json::value gemini = J(R"({"env": {"GEMINI_API_KEY": "k", "SHARED": "1"}, "config": {}})");
  EXPECT_EQ(json::to_compact(strip_common_config_snippet(AppType::Gemini, gemini, R"({"SHARED": "1"})")),
            R"({"env":{"GEMINI_API_KEY":"k"},"config":{}})");
  json::value no_env = J(R"({"config": {"SHARED": "1"}})");
  EXPECT_EQ(strip_common_config_snippet(AppType::Gemini, no_env, R"({"SHARED": "1"})"), no_env);

  EXPECT_EQ(message_of([&] { strip_common_config_snippet(AppType::Claude, claude, "{oops"); })
                .rfind("Invalid Claude common config: ", 0),
            0u);
  EXPECT_EQ(message_of([&] { strip_common_config_snippet(AppType::Gemini, no_env, "[1,"); })
                .rfind("Invalid Gemini common config: ", 0),
            0u);
}

TEST(CommonConfigSnippet, Codex) {
  json::value settings = J(R"({"auth": {}, "config": "# mine\nmodel = \"gpt\"\ndisable_response_storage = true\n\n[features]\nweb = true\n"})");
  json::value out = strip_common_config_snippet(AppType::Codex, settings,
                                                "disable_response_storage = true\n[features]\nweb = true\n");
  EXPECT_EQ(out.at("config").as_string(), "# mine\nmodel = \"gpt\"\n");

  // No config at all: the result holds the text of an empty document, and the snippet is still checked.
  json::value bare = J(R"({"auth": {}})");
  EXPECT_EQ(strip_common_config_snippet(AppType::Codex, bare, "a = 1").at("config").as_string(), "");
  EXPECT_EQ(message_of([&] { strip_common_config_snippet(AppType::Codex, bare, "a = "); })
                .rfind("Invalid Codex common config snippet: ", 0),
            0u);
  // A broken config.toml is reported first, even when the snippet is broken too.
  json::value broken = J(R"({"config": "model = "})");
  EXPECT_EQ(message_of([&] { strip_common_config_snippet(AppType::Codex, broken, "a = "); })
                .rfind("Invalid Codex config.toml while removing common config: ", 0),
            0u);
}

}  // namespace
