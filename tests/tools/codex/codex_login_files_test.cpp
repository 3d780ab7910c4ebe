#include "tools/codex/codex_login_files.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hashing.h"
#include "core/json.h"
#include "support/helpers.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;

constexpr std::string_view kUser1Token = "eyJhbGciOiAibm9uZSJ9.eyJzdWIiOiAidXNlci0xIn0.x";

std::string jwt(std::string_view payload, std::string_view header = R"({"alg":"RS256"})") {
  return base64url(header) + "." + base64url(payload) + ".sig";
}

// A ChatGPT login of `sub` in workspace `acct`, its access token expiring at `exp`.
json::value chatgpt_login(std::string_view sub, std::string_view acct, long long exp = 4102444800) {
  json::object tokens;
  tokens["id_token"] = jwt(R"({"sub":")" + std::string(sub) + R"("})");
  tokens["access_token"] = jwt(R"({"exp":)" + std::to_string(exp) + "}");
  tokens["refresh_token"] = "r-" + std::string(sub);
  tokens["account_id"] = acct;
  json::object auth;
  auth["auth_mode"] = "chatgpt";
  auth["tokens"] = std::move(tokens);
  return auth;
}

TEST(CodexLoginIdentity, KeysOfTheSameLoginAgree) {
  const json::value login = J(R"({"tokens": {"id_token": ")" + std::string(kUser1Token) + R"(", "account_id": "acct"}})");
  EXPECT_EQ(codex_id_token_identity(login), "sub:user-1");
  EXPECT_EQ(codex_chatgpt_login_key(login), "sub:user-1|account:acct");
  EXPECT_EQ(codex_login_key(login), "sub:user-1|account:acct");
  EXPECT_EQ(codex_official_models_login_identity(login), "acct|sub:user-1");

  EXPECT_EQ(codex_chatgpt_login_key(J("{}")), "unknown");
  EXPECT_EQ(codex_login_key(J("{}")), std::nullopt);
  EXPECT_EQ(codex_chatgpt_login_key(J(R"({"tokens": {"id_token": ")" + std::string(kUser1Token) + R"("}})")),
            "sub:user-1");
  EXPECT_EQ(codex_chatgpt_login_key(J(R"({"tokens": {"account_id": " a "}})")), "account:a");
  EXPECT_EQ(codex_chatgpt_login_key(J(R"({"OPENAI_API_KEY": "sk"})")), "api-key");
  EXPECT_EQ(codex_login_key(J(R"({"OPENAI_API_KEY": " sk "})")), "api-key:" + hashing::sha256_hex("sk"));
}

TEST(CodexLoginIdentity, MalformedIdTokensHaveNoIdentity) {
  const std::string payload = base64url(R"({"sub":"u"})");
  const std::string header = base64url(R"({"alg":"none"})");
  struct Case {
    std::string token;
    bool identity;
  } cases[] = {
      {header + "." + payload + ".s", true},
      {header + "." + payload, false},                    // two parts
      {header + "." + payload + ".s.t", false},           // four parts
      {header + "=." + payload + ".s", false},            // padding
      {base64url(R"({"alg":"  "})") + "." + payload + ".s", false},  // blank alg
      {header + "." + base64url(R"({"sub":" "})") + ".s", false},    // blank sub
      {header + "." + base64url(R"(["x"])") + ".s", false},          // payload not an object
  };
  for (const Case& c : cases) {
    json::object tokens;
    tokens["id_token"] = c.token;
    json::object auth;
    auth["tokens"] = tokens;
    EXPECT_EQ(codex_id_token_identity(auth).has_value(), c.identity) << c.token;
  }
}

TEST(CodexLoginKinds, AccountIdUsableAndCredentials) {
  json::value extra = chatgpt_login("u", "acct");
  extra.as_object()["personal_access_token"] = "pat";
  EXPECT_EQ(codex_chatgpt_account_id(extra), std::nullopt);  // unknown member
  EXPECT_TRUE(codex_auth_is_usable_login(extra));
  EXPECT_TRUE(codex_auth_has_login(extra));

  json::value proxy = chatgpt_login("u", " acct ");
  proxy.as_object()["OPENAI_API_KEY"] = "PROXY_MANAGED";
  EXPECT_EQ(codex_chatgpt_account_id(proxy), "acct");
  proxy.as_object()["OPENAI_API_KEY"] = "sk-1";
  EXPECT_EQ(codex_chatgpt_account_id(proxy), std::nullopt);

  struct Case {
    const char* auth;
    bool usable;
    bool has_login;
    bool api_key_only;
  } cases[] = {
      {R"({"auth_mode": "apikey", "OPENAI_API_KEY": "sk"})", true, false, true},
      {R"({"auth_mode": "apikey", "OPENAI_API_KEY": " "})", false, false, false},
      {R"({"auth_mode": "chatgptAuthTokens", "tokens": {"refresh_token": "r"}})", true, true, false},
      {R"({"auth_mode": "agentIdentity", "agent_identity": {"k": 1}})", true, true, false},
      {R"({"auth_mode": "other", "tokens": {"access_token": "a"}})", false, true, false},
      {R"({"auth_mode": 1})", false, false, false},
      {R"({"personal_access_token": "", "OPENAI_API_KEY": "sk"})", false, false, true},
      {R"({"bedrock_api_key": "b"})", false, true, false},
      {R"({"OPENAI_API_KEY": "sk", "tokens": {"id_token": "x"}})", true, true, false},
      {R"({"OPENAI_API_KEY": null, "tokens": {"id_token": "x"}})", true, true, false},
      {R"({"tokens": {"id_token": " "}})", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codex_auth_is_usable_login(J(c.auth)), c.usable) << c.auth;
    EXPECT_EQ(codex_auth_has_login(J(c.auth)), c.has_login) << c.auth;
    EXPECT_EQ(codex_auth_is_api_key_only(J(c.auth)), c.api_key_only) << c.auth;
  }
}

TEST(CodexManagedMarker, WrittenAndMatchedOnlyInItsCurrentForm) {
  const json::value login = chatgpt_login("u1", "acct");
  std::optional<std::string> text = codex_managed_marker_for(" a1 ", login);
  ASSERT_TRUE(text);
  EXPECT_EQ(J(*text), J(R"({"version": 3, "account_id": "a1", "chatgpt_account_id": "acct", "user_identity": "sub:u1"})"));
  EXPECT_EQ(text->find("\"version\""), 4u);  // pretty, version first
  EXPECT_TRUE(codex_marker_matches(*text, login, "a1"));
  EXPECT_FALSE(codex_marker_matches(*text, login, "a2"));
  EXPECT_FALSE(codex_marker_matches(*text, chatgpt_login("u2", "acct"), "a1"));
  EXPECT_FALSE(codex_marker_matches(
      R"({"version": 2, "account_id": "a1", "chatgpt_account_id": "acct", "user_identity": "sub:u1"})", login, "a1"));

  EXPECT_EQ(codex_managed_marker_for(" ", login), std::nullopt);
  EXPECT_EQ(codex_managed_marker_for("a1", J(R"({"OPENAI_API_KEY": "sk"})")), std::nullopt);
  json::value no_identity = login;
  no_identity.as_object()["tokens"].as_object()["id_token"] = "bad";
  EXPECT_EQ(error_display([&] { codex_managed_marker_for("a1", no_identity); }),
            "Codex 托管 OAuth auth.json 的 id_token 缺少稳定用户身份，无法安全记录账号所有权");
}

TEST(CodexAccessTokenExpiry, OnlyAnIntegerExpAtOrBeforeNowExpires) {
  const std::int64_t now = 1'700'000'000;
  auto with_access = [](std::string token) {
    json::object tokens;
    tokens["access_token"] = std::move(token);
    json::object auth;
    auth["tokens"] = tokens;
    return json::value(auth);
  };
  EXPECT_TRUE(codex_access_token_expired(with_access(jwt(R"({"exp":1700000000})")), now));
  EXPECT_FALSE(codex_access_token_expired(with_access(jwt(R"({"exp":1700000001})")), now));
  EXPECT_TRUE(codex_access_token_expired(with_access(jwt(R"({"exp":-5})")), now));
  EXPECT_FALSE(codex_access_token_expired(with_access(jwt(R"({"exp":1.0})")), now));
  EXPECT_FALSE(codex_access_token_expired(with_access(jwt(R"({"iat":1})")), now));
  EXPECT_FALSE(codex_access_token_expired(with_access("not-a-jwt"), now));
  std::string padded = base64url(R"({"alg":"x"})") + "." + base64url(R"({"exp":12})") + "==.s";
  EXPECT_TRUE(codex_access_token_expired(with_access(padded), now));
}

// ---- transitions

constexpr std::int64_t kNow = 1'800'000'000;

CodexLoginTransition run(CodexLoginStash stash, CodexStashAction action, std::optional<json::value> current,
                         bool managed = false, std::optional<json::value> installs = std::nullopt,
                         std::vector<std::string> keys = {}) {
  CodexLoginTransitionInput in;
  in.stash_ = std::move(stash);
  in.action_ = std::move(action);
  in.api_keys_ = std::move(keys);
  in.current_ = std::move(current);
  in.managed_ = managed;
  in.installs_ = std::move(installs);
  in.now_ = kNow;
  return codex_login_stash_transition(in);
}

CodexLoginStash current_stash_with(const json::value& login) {
  CodexLoginStash s;
  s.current_ = true;
  std::string key = codex_chatgpt_login_key(login);
  s.logins_[key] = login;
  s.last_ = key;
  return s;
}

TEST(CodexLoginTransitionTest, RestoreWritesTheLastLoginUnlessItsTokenExpired) {
  const json::value at_now = chatgpt_login("u", "a", kNow);
  const CodexStashAction restore{CodexStashAction::Kind::Restore, true, std::nullopt};
  CodexLoginTransition expired = run(current_stash_with(at_now), restore, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<CodexAuthLeave>(expired.auth_));
  EXPECT_FALSE(expired.stash_);  // entry kept, nothing to write
  EXPECT_FALSE(expired.usable_login_);

  const json::value later = chatgpt_login("u", "a", kNow + 1);
  CodexLoginTransition restored = run(current_stash_with(later), restore, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<json::value>(restored.auth_));
  EXPECT_EQ(std::get<json::value>(restored.auth_), later);
  ASSERT_TRUE(restored.stash_);
  EXPECT_TRUE(restored.stash_->logins_.empty());
  EXPECT_FALSE(restored.stash_->last_);
  EXPECT_TRUE(restored.usable_login_);

  // Without attach/enter, with a managed login or a foreign login in place, nothing is restored.
  EXPECT_TRUE(std::holds_alternative<CodexAuthLeave>(
      run(current_stash_with(later), {CodexStashAction::Kind::Restore, false, {}}, std::nullopt).auth_));
  EXPECT_TRUE(std::holds_alternative<CodexAuthNoLogin>(run(current_stash_with(later), restore, later, true).auth_));
  EXPECT_TRUE(std::holds_alternative<CodexAuthLeave>(
      run(current_stash_with(later), restore, chatgpt_login("v", "b")).auth_));
}

TEST(CodexLoginTransitionTest, KeepOrDropStashesAForeignLogin) {
  const json::value foreign = chatgpt_login("u", "a");
  CodexLoginStash empty;
  empty.current_ = true;
  CodexLoginTransition dropped = run(empty, {CodexStashAction::Kind::KeepOrDrop, false, {}}, foreign);
  EXPECT_TRUE(std::holds_alternative<CodexAuthNoLogin>(dropped.auth_));
  ASSERT_TRUE(dropped.stash_);
  EXPECT_EQ(dropped.stash_->last_, "sub:u|account:a");
  EXPECT_EQ(dropped.stash_->logins_.at("sub:u|account:a"), foreign);
  EXPECT_FALSE(dropped.usable_login_);

  CodexLoginTransition kept = run(empty, {CodexStashAction::Kind::KeepOrDrop, true, {}}, foreign);
  EXPECT_TRUE(std::holds_alternative<CodexAuthLeave>(kept.auth_));
  EXPECT_FALSE(kept.stash_);
  EXPECT_TRUE(kept.usable_login_);

  // Our own API key in auth.json is removed and never stashed.
  CodexLoginTransition ours =
      run(empty, {CodexStashAction::Kind::KeepOrDrop, true, {}}, J(R"({"OPENAI_API_KEY": "sk-ours"})"), false,
          std::nullopt, {"sk-ours"});
  EXPECT_TRUE(std::holds_alternative<CodexAuthNoLogin>(ours.auth_));
  EXPECT_FALSE(ours.stash_);

  // An unchanged current stash is not rewritten; a seeded one always is.
  CodexLoginStash seeded = codex_login_stash_seed({foreign});
  EXPECT_TRUE(run(seeded, {CodexStashAction::Kind::KeepOrDrop, true, {}}, std::nullopt).stash_);
}

TEST(CodexLoginTransitionTest, InstallOwnAndManaged) {
  const json::value official = chatgpt_login("u", "a");
  const json::value other = chatgpt_login("v", "b");
  const CodexStashAction own{CodexStashAction::Kind::InstallOwn, false, official};

  // The provider's login comes back out of the stash, the foreign one goes in.
  CodexLoginTransition swapped = run(current_stash_with(official), own, other);
  ASSERT_TRUE(std::holds_alternative<json::value>(swapped.auth_));
  EXPECT_EQ(std::get<json::value>(swapped.auth_), official);
  EXPECT_EQ(swapped.stash_->last_, "sub:v|account:b");
  EXPECT_EQ(swapped.stash_->logins_.size(), 1u);

  // The same login already in auth.json: left alone.
  EXPECT_TRUE(std::holds_alternative<CodexAuthLeave>(run(current_stash_with(official), own, official).auth_));

  // An API-key login is written; a different foreign login is stashed first.
  const json::value key_login = J(R"({"OPENAI_API_KEY": "sk-1"})");
  CodexLoginTransition key = run(CodexLoginStash{}, {CodexStashAction::Kind::InstallOwn, false, key_login}, other);
  EXPECT_EQ(std::get<json::value>(key.auth_), key_login);
  EXPECT_EQ(key.stash_->logins_.count("sub:v|account:b"), 1u);

  // A managed login always goes in; the foreign login is saved.
  CodexLoginTransition managed = run(CodexLoginStash{}, {CodexStashAction::Kind::InstallManaged, false, official}, other);
  EXPECT_EQ(std::get<json::value>(managed.auth_), official);
  EXPECT_EQ(managed.stash_->last_, "sub:v|account:b");
  EXPECT_TRUE(managed.usable_login_);
}

TEST(CodexLoginStashFile, RoundTripMergeAndLoad) {
  const json::value a = chatgpt_login("u", "a");
  CodexLoginStash s = current_stash_with(a);
  const std::string text = codex_login_stash_text(s);
  EXPECT_LT(text.find("\"logins\""), text.find("\"last\""));
  EXPECT_LT(text.find("\"last\""), text.find("\"version\""));
  CodexLoginStash back = parse_codex_login_stash(text);
  EXPECT_EQ(back.logins_, s.logins_);
  EXPECT_EQ(back.last_, s.last_);
  EXPECT_EQ(back.version_, 1u);

  // A legacy stash is re-keyed and joined with seed logins of known identities.
  const json::value a_other_workspace = chatgpt_login("u", "a2");
  const json::value stranger = chatgpt_login("w", "c");
  CodexLoginStash legacy = parse_codex_login_stash(
      R"({"logins": {"old": )" + json::to_compact(a) + R"(}, "last": "old", "extra": 1})");
  EXPECT_EQ(legacy.version_, 0u);
  CodexLoginStash merged = codex_login_stash_merge(legacy, {a_other_workspace, stranger}, std::nullopt);
  EXPECT_EQ(merged.version_, 1u);
  EXPECT_FALSE(merged.current_);
  EXPECT_EQ(merged.last_, "sub:u|account:a");
  EXPECT_EQ(merged.logins_.count("old"), 1u);
  EXPECT_EQ(merged.logins_.count("sub:u|account:a2"), 1u);
  EXPECT_EQ(merged.logins_.count("sub:w|account:c"), 0u);

  vellmar::testing::TempDir dir;
  CodexLoginStashLoad missing = codex_login_stash_load(dir.path(), {a, J(R"({"OPENAI_API_KEY": "k"})")}, std::nullopt);
  EXPECT_FALSE(missing.raw_);
  EXPECT_EQ(missing.stash_.logins_.size(), 1u);
  EXPECT_FALSE(missing.stash_.current_);

  vellmar::testing::write_file(dir / "codex-login-stash.json", "{not json");
  CodexLoginStashLoad broken = codex_login_stash_load(dir.path(), {a}, std::nullopt);
  EXPECT_EQ(broken.raw_, "{not json");
  EXPECT_TRUE(broken.parse_error_);
  EXPECT_TRUE(broken.stash_.logins_.empty());
  EXPECT_TRUE(broken.stash_.current_);
}

}  // namespace
