#include <gtest/gtest.h>

#include "core/error.h"
#include "support/config_dir_override.h"
#include "accounts/claude_location.h"
#include "support/temp_home.h"

namespace vellmar::accounts::claude_account {
namespace {

using testing::TempHome;
using testing::write_file;

std::optional<json::value> doc(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return json::parse(text);
}

TEST(ClaudeIdentity, ReadsTheTrimmedKey) {
  EXPECT_EQ(claude_identity_from_config(json::parse(
                R"({"oauthAccount":{"accountUuid":" a ","organizationUuid":" o ","emailAddress":""}})"))
                ->key,
            "a:o");
  auto id = claude_identity_from_config(json::parse(R"({"oauthAccount":{"accountUuid":"a","emailAddress":"e"}})"));
  EXPECT_EQ(id->key, "a:");
  EXPECT_EQ(id->email, "e");
  EXPECT_FALSE(claude_identity_from_config(json::parse(R"({"oauthAccount":{"accountUuid":"  "}})")));
  EXPECT_FALSE(claude_identity_from_config(json::parse(R"({"oauthAccount":{"accountUuid":5}})")));
  EXPECT_FALSE(claude_identity_from_config(json::parse(R"({"oauthAccount":[]})")));
}

TEST(ClaudeSnapshotOwner, Cases) {
  const std::string refresh = R"({"claudeAiOauth":{"refreshToken":"r"})";
  const std::string config = R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"o"}})";
  struct Case {
    std::string credentials, config;
    std::optional<std::string> key;
    bool fails;
  };
  const Case cases[] = {
      {"", config, std::nullopt, false},
      {R"({"claudeAiOauth":{"refreshToken":""}})", config, std::nullopt, false},
      {refresh + "}", config, "a:o", false},
      {refresh + R"(,"organizationUuid":"o"})", config, "a:o", false},
      {refresh + R"(,"organizationUuid":"x"})", config, std::nullopt, true},
      {refresh + "}", "", std::nullopt, true},
      {refresh + "}", R"({"oauthAccount":{}})", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.credentials + " / " + c.config);
    if (c.fails) {
      try {
        identify_claude_snapshot_owner(doc(c.credentials), doc(c.config));
        ADD_FAILURE();
      } catch (const AppError& e) {
        EXPECT_EQ(e.key(), "claude.snapshot.owner_unknown");
      }
      continue;
    }
    auto owner = identify_claude_snapshot_owner(doc(c.credentials), doc(c.config));
    EXPECT_EQ(owner ? std::optional<std::string>(owner->key) : std::nullopt, c.key);
  }
}

TEST(ClaudeLocation, DefaultOnlyWhenTheOwnerIsConfirmed) {
  TempHome home;
  write_file(home / ".claude.json", R"({"oauthAccount":{"accountUuid":"a","organizationUuid":"o"}})");
  std::string credentials = R"({"claudeAiOauth":{"refreshToken":"r"}})";
  ClaudeSignInStores stores{
      [&](const std::filesystem::path&) -> std::optional<json::value> { return json::parse(credentials); },
      [](const std::filesystem::path& root, const std::string& id) -> std::optional<std::filesystem::path> {
        if (id == "a:o" || id == "b:") return root / "snap";
        return std::nullopt;
      }};
  ClaudeAccountLocation loc = locate_claude_account(home / "root", "a:o", stores);
  ASSERT_TRUE(std::holds_alternative<ClaudeLocationDefault>(loc));
  EXPECT_EQ(std::get<ClaudeLocationDefault>(loc).home, home.path());

  credentials = R"({"claudeAiOauth":{}})";  // no refresh token: not confirmed, falls through
  EXPECT_TRUE(std::holds_alternative<ClaudeLocationSnapshot>(locate_claude_account(home / "root", "a:o", stores)));
  EXPECT_TRUE(std::holds_alternative<ClaudeLocationSnapshot>(locate_claude_account(home / "root", "b:", stores)));
  EXPECT_TRUE(std::holds_alternative<ClaudeLocationNotFound>(locate_claude_account(home / "root", "c:", stores)));
}

TEST(ClaudeLoginSwitch, StatusFollowsTheOverride) {
  TempHome home;
  write_file(home / ".claude.json", R"({"oauthAccount":{"accountUuid":"a"}})");
  EXPECT_EQ(json::to_compact(to_json(claude_login_switch_status())), R"({"active":true,"blocked":null,"live":"a:"})");
  testing::set_config_dir_override(model::AppType::Claude, R"(\\wsl$\Ubuntu\home\u\.claude)");
  EXPECT_EQ(json::to_compact(to_json(claude_login_switch_status())), R"({"active":false,"blocked":"wsl","live":"a:"})");
  testing::set_config_dir_override(model::AppType::Claude, (home / "elsewhere").string());
  ClaudeLoginSwitchStatus s = claude_login_switch_status();
  EXPECT_EQ(s.blocked, "overrideDir");
  EXPECT_FALSE(s.active);
  testing::set_config_dir_override(model::AppType::Claude, std::nullopt);
}

}  // namespace
}  // namespace vellmar::accounts::claude_account
