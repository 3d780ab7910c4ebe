#include "tools/grokbuild/grokbuild_login.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.h"
#include "formats/live_patch_error.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;

const std::filesystem::path gl_auth_path = "/tmp/grok/auth.json";

json::object gl_object(std::string_view text) { return J(text).get_object(); }

// An auth.json text whose program entry is `entry`, beside a member of another sign-in.
std::string gl_auth_text(std::string_view entry) {
  return "{\n  \"other\": {\"user_id\": \"x\"},\n  " + json::quote(grok_login_entry_key()) + ": " + std::string(entry) + "\n}\n";
}

TEST(GrokLoginFormat, IdentityTrimsUnicodeWhiteSpaceAndNeedsAUserId) {
  struct Case {
    const char* entry;
    std::optional<GrokLoginIdentity> identity;
  };
  const Case cases[] = {
      {R"({"user_id": " u1\u3000", "email": "\u00a0a@b ", "refresh_token": "  "})", GrokLoginIdentity{"u1", "a@b", std::nullopt}},
      {R"({"user_id": "  ", "email": "a@b"})", std::nullopt},
      {R"({"user_id": 5})", std::nullopt},
      {R"({"email": "a@b", "refresh_token": "r"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(grok_login_identity(gl_object(c.entry)), c.identity) << c.entry;
  EXPECT_EQ(grok_login_identity(std::nullopt), std::nullopt);
}

TEST(GrokLoginFormat, EntryIsTheObjectUnderTheProgramsKey) {
  EXPECT_EQ(grok_login_entry(gl_auth_path, std::nullopt), std::nullopt);
  EXPECT_EQ(grok_login_entry(gl_auth_path, gl_auth_text(R"("not an object")")), std::nullopt);
  EXPECT_EQ(grok_login_entry(gl_auth_path, gl_auth_text(R"({"user_id": "u"})")), gl_object(R"({"user_id": "u"})"));
  EXPECT_THROW(grok_login_entry(gl_auth_path, std::string("{oops")), formats::LivePatchError);
}

TEST(GrokLoginFormat, StashKeepsNoCredentialsAndRendersExactly) {
  const GrokLoginStash empty = build_grok_login_stash(std::nullopt, false);
  EXPECT_EQ(render_grok_login_stash(empty),
            "{\n  \"version\": 1,\n  \"user_id\": null,\n  \"entry\": null,\n  \"file_existed\": false\n}\n");

  // A white-space user id is no identity: nothing of the entry is kept.
  const GrokLoginStash blank = build_grok_login_stash(gl_object(R"({"user_id": "  ", "key": "k"})"), true);
  EXPECT_EQ(blank.user_id_, std::nullopt);
  EXPECT_EQ(blank.entry_, std::nullopt);
  EXPECT_TRUE(blank.file_existed_);

  const GrokLoginStash full = build_grok_login_stash(
      gl_object(R"({"user_id": " u1 ", "email": "a@b", "key": "secret-k", "refresh_token": "secret-r", "team_id": "t"})"), true);
  const std::string bytes = render_grok_login_stash(full);
  EXPECT_EQ(bytes.find("secret"), std::string::npos) << bytes;
  EXPECT_EQ(J(bytes), J(R"({"version": 1, "user_id": "u1", "entry": {"user_id": " u1 ", "email": "a@b", "team_id": "t"},
                            "file_existed": true})"));
  EXPECT_EQ(parse_grok_login_stash("/s.json", bytes), full);
}

TEST(GrokLoginFormat, StashReadingIgnoresUnknownMembersAndNamesTheFileWhenBroken) {
  const GrokLoginStash read =
      parse_grok_login_stash("/s.json", R"({"version": 1, "user_id": null, "entry": null, "file_existed": true, "later": 1})");
  EXPECT_TRUE(read.file_existed_);
  for (const char* broken : {"{", R"({"version": 1, "user_id": 3, "entry": null, "file_existed": true})",
                             R"({"version": 1, "user_id": null, "entry": null})", "[]"}) {
    const std::string text = error_display([&] { parse_grok_login_stash("/s.json", broken); });
    EXPECT_EQ(text.rfind("Grok 登录暂存 /s.json 无法解析: ", 0), 0u) << broken << " -> " << text;
  }
}

TEST(GrokLoginFormat, RestorePlanPutsTheStashedEntryBackOrRemovesIt) {
  GrokLoginStash stash = build_grok_login_stash(gl_object(R"({"user_id": "u1", "team_id": "t"})"), false);
  const GrokAuthAction put = grok_login_restore_plan(stash, gl_object(R"({"key": "k"})"));
  ASSERT_TRUE(std::holds_alternative<GrokPutEntry>(put));
  EXPECT_EQ(std::get<GrokPutEntry>(put).base_, stash.entry_);

  for (bool existed : {false, true}) {
    stash.file_existed_ = existed;
    const GrokAuthAction remove = grok_login_restore_plan(stash, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<GrokRemoveEntry>(remove));
    EXPECT_EQ(std::get<GrokRemoveEntry>(remove).delete_when_empty_, !existed);
  }
}

TEST(GrokLoginFormat, AuthEditKeepsOtherMembersAndRefusesAChangedSignIn) {
  const std::string current = gl_auth_text(R"({"user_id": "old", "key": "k0", "team_id": "t"})");
  const GrokLoginIdentity old{"old", std::nullopt, std::nullopt};

  GrokAuthEdit put{old, GrokPutEntry{gl_object(R"({"team_id": "t", "user_id": "stale"})"),
                                     gl_object(R"({"user_id": "new", "key": "k1"})")}};
  const json::value written = J(*render_grok_auth_json(put, gl_auth_path, current));
  EXPECT_EQ(written.at("other"), J(R"({"user_id": "x"})"));
  EXPECT_EQ(written.at(grok_login_entry_key()), J(R"({"team_id": "t", "user_id": "new", "key": "k1"})"));

  // The file shows another sign-in than the one prepared against.
  put.expected_ = GrokLoginIdentity{"someone-else", std::nullopt, std::nullopt};
  EXPECT_THROW(render_grok_auth_json(put, gl_auth_path, current), formats::LivePatchError);
  put.expected_ = std::nullopt;
  EXPECT_THROW(render_grok_auth_json(put, gl_auth_path, current), formats::LivePatchError);
}

TEST(GrokLoginFormat, RemovingTheEntryDeletesTheFileOnlyWhenAskedAndEmpty) {
  const std::string key = json::quote(grok_login_entry_key());
  const std::string only = "{" + key + ": {\"user_id\": \"u\"}}";
  const GrokLoginIdentity u{"u", std::nullopt, std::nullopt};

  EXPECT_EQ(render_grok_auth_json({u, GrokRemoveEntry{true}}, gl_auth_path, only), std::nullopt);
  EXPECT_EQ(J(*render_grok_auth_json({u, GrokRemoveEntry{false}}, gl_auth_path, only)), J("{}"));
  const std::string with_other = gl_auth_text(R"({"user_id": "u"})");
  EXPECT_EQ(J(*render_grok_auth_json({u, GrokRemoveEntry{true}}, gl_auth_path, with_other)),
            J(R"({"other": {"user_id": "x"}})"));
  // A missing file stays missing.
  EXPECT_EQ(render_grok_auth_json({std::nullopt, GrokRemoveEntry{false}}, gl_auth_path, std::nullopt), std::nullopt);
}

}  // namespace
