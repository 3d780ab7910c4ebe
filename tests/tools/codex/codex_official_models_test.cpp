// The pure half of the official model list: version texts, list checks, the cache file, the endpoint's
// answer and the ChatGPT login of an auth.json.
#include "tools/codex/codex_official_models.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "support/helpers.h"
#include "support/temp_home.h"

namespace vellmar::tools {
namespace {

// base64url of {"alg": "none"} and {"sub": "user-1"}.
constexpr const char* id_token_user_1 = "eyJhbGciOiAibm9uZSJ9.eyJzdWIiOiAidXNlci0xIn0.x";

TEST(CodexVersionTexts, PrecedenceFollowsCoreThenPreReleaseIdentifiers) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering want;
  };
  const Case cases[] = {
      {"1.2.0-alpha.2", "1.2.0-alpha.10", std::strong_ordering::less},  // numbers compare as numbers
      {"1.2.0-alpha.10", "1.2.0-beta", std::strong_ordering::less},
      {"1.2.0-beta", "1.2.0", std::strong_ordering::less},  // a pre-release is below the release
      {"1.2.0-alpha", "1.2.0-alpha.1", std::strong_ordering::less},
      {"1.2.0-1", "1.2.0-alpha", std::strong_ordering::less},  // numbers below words
      {"1.10", "1.9", std::strong_ordering::greater},
      {"1.2", "1.2.0", std::strong_ordering::less},
      {"1.2.0+abc", "1.2.0+def", std::strong_ordering::equal},
      {"v2", "0.5", std::strong_ordering::less},  // "v2" reads as 0
  };
  for (const auto& c : cases) EXPECT_EQ(compare_version_texts(c.a, c.b), c.want) << c.a << " vs " << c.b;

  CodexVersion v = parse_version_text("0.130.0-alpha.2+build");
  EXPECT_EQ(v.core, (std::vector<std::uint64_t>{0, 130, 0}));
  EXPECT_EQ(v.pre_release, "alpha.2");
  EXPECT_EQ(parse_version_text("99999999999999999999.1").core, (std::vector<std::uint64_t>{0, 1}));
}

TEST(CodexVersionTexts, OnlyNonZeroDigitCoresAreValid) {
  for (const char* ok : {"0.130.0", "1.2.3-beta+7", " 0.51.0 "}) EXPECT_TRUE(is_nonzero_version_string(ok)) << ok;
  for (const char* bad : {"0.0.0", "0", "1..2", "v1.2", "", "-1"}) EXPECT_FALSE(is_nonzero_version_string(bad)) << bad;
  EXPECT_FALSE(is_nonzero_version_string("1.2.3-" + std::string(59, 'a')));  // 65 bytes
}

TEST(CodexModelList, ValidationFillsFlagsAndInstructionsAndRejectsGaps) {
  auto list = normalize_codex_model_list(
      J(R"([{"slug":"gpt-x","model_messages":{"instructions_template":"be brief"},"visibility":"hide"}])").as_array());
  ASSERT_TRUE(list);
  const auto& m = (*list)[0].as_object();
  EXPECT_EQ(m.at("base_instructions"), J(R"("be brief")"));
  EXPECT_TRUE(m.contains("supports_reasoning_summaries"));
  EXPECT_TRUE(m.contains("supports_parallel_tool_calls"));
  EXPECT_FALSE(has_listed_model(*list));

  for (const char* bad : {R"([])", R"([1])", R"([{"slug":" ","base_instructions":"x"}])",
                          R"([{"slug":"a","base_instructions":"x"},{"slug":"b"}])"})
    EXPECT_FALSE(normalize_codex_model_list(J(bad).as_array())) << bad;
  EXPECT_TRUE(has_listed_model(J(R"([{"visibility":"hide"},{"visibility":"list"}])").as_array()));
}

TEST(CodexModelsCache, RoundTripSortsKeysAndRefusesMissingFields) {
  CodexModelsCache cache;
  cache["acct|sub:user-1"] = {"0.51.0", std::nullopt, 100, J(R"([{"slug":"m","a":1}])").as_array()};
  cache["b"] = {"0.50.0", "W/\"e\"", 7, json::array{}};
  std::string text = render_codex_models_cache(cache);
  EXPECT_EQ(parse_codex_models_cache(text), cache);
  EXPECT_EQ(text.find("\"etag\""), text.rfind("\"etag\""));  // no etag member for the entry without one
  EXPECT_LT(text.find("\"a\": 1"), text.find("\"slug\""));  // model objects sorted too
  EXPECT_NE(text.find("\n  \"acct|sub:user-1\": {\n    \"client_version\""), std::string::npos);

  EXPECT_EQ(parse_codex_models_cache(R"({"k":{"client_version":"1","fetched_at":1,"models":[],"etag":null,"x":2}})")
                .at("k")
                .etag,
            std::nullopt);
  EXPECT_THROW(parse_codex_models_cache(R"({"k":{"client_version":"1","models":[]}})"), std::exception);
  EXPECT_THROW(parse_codex_models_cache("[]"), std::exception);
}

TEST(CodexModelsCache, StaleFromOneHourAndFutureTimesAreFresh) {
  CodexModelsEntry e{"1", std::nullopt, 10'000, {}};
  EXPECT_FALSE(codex_models_entry_stale(e, 10'000 + 3599));
  EXPECT_TRUE(codex_models_entry_stale(e, 10'000 + 3600));
  EXPECT_FALSE(codex_models_entry_stale(e, 5));
}

TEST(CodexModelsEndpoint, AnswerBodyEtagAndStatusTexts) {
  EXPECT_TRUE(models_from_body(R"({"models":[{"slug":"a"}]})"));
  for (const char* bad : {"[]", R"({"models":{}})", "not json", "{}"}) EXPECT_FALSE(models_from_body(bad)) << bad;
  EXPECT_TRUE(usable_etag("W/\"abc\"\tx"));
  EXPECT_FALSE(usable_etag("\"caf\xC3\xA9\""));
  EXPECT_FALSE(usable_etag("a\nb"));
  EXPECT_EQ(http_status_failure(401), "HTTP 401 Unauthorized");
  EXPECT_EQ(http_status_failure(599), "HTTP 599 <unknown status code>");
}

TEST(CodexOfficialLogin, AuthValuesGiveTheLoginOrTheReason) {
  const std::int64_t now = 1'800'000'000;
  auto auth = [&](std::string_view tokens, std::string_view extra = "") {
    return J(fmt::format(R"({{"auth_mode":"chatgpt","tokens":{}{}}})", tokens, extra));
  };
  std::string good = fmt::format(R"({{"access_token":"tok","account_id":" acct ","id_token":"{}"}})", id_token_user_1);
  auto login = official_login_from_auth(auth(good), now);
  ASSERT_TRUE(std::holds_alternative<OfficialLogin>(login));
  EXPECT_EQ(std::get<OfficialLogin>(login).key, "acct|sub:user-1");
  EXPECT_EQ(std::get<OfficialLogin>(login).account_id, "acct");
  EXPECT_EQ(std::get<OfficialLogin>(login).access_token, "tok");

  using R = OfficialUnavailableReason;
  struct Case {
    json::value value;
    R want;
  };
  const Case cases[] = {
      {J(R"({"OPENAI_API_KEY":"sk"})"), R::NoLogin},
      {J("[]"), R::NoLogin},
      {auth(R"({"access_token":"","account_id":"a"})"), R::NoLogin},
      {auth(R"({"access_token":"  ","account_id":"a"})"), R::NoLogin},
      {auth(good, R"(,"last_refresh":"2027-01-06T00:00:00Z")"), R::LoginStale},  // 9 days before `now`
      {auth(fmt::format(R"({{"access_token":"t","account_id":"  ","id_token":"{}"}})", id_token_user_1)), R::LoginIncomplete},
      {auth(R"({"access_token":"t","account_id":"a","id_token":"eyJhbGciOiAibm9uZSJ9.e30.x"})"), R::LoginIncomplete},
  };
  for (const auto& c : cases) {
    auto got = official_login_from_auth(c.value, now);
    ASSERT_TRUE(std::holds_alternative<R>(got)) << json::to_compact(c.value);
    EXPECT_EQ(std::get<R>(got), c.want) << json::to_compact(c.value);
  }
  // Refreshed a day ago, or at a time that does not parse: still valid.
  for (const char* when : {"2027-01-08T00:00:00+08:00", "yesterday"})
    EXPECT_TRUE(std::holds_alternative<OfficialLogin>(
        official_login_from_auth(auth(good, fmt::format(R"(,"last_refresh":"{}")", when)), now)))
        << when;
}

// A state database made by running `sql`.
std::filesystem::path state_db_with(const testing::TempDir& dir, std::string_view name, const std::string& sql) {
  auto path = dir / name;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  return path;
}

TEST(CodexThreadVersions, NewestTwentyRecordedVersionsOrNothing) {
  testing::TempDir dir;
  std::string sql = "CREATE TABLE threads (id INTEGER, cli_version TEXT, created_at INTEGER);"
                    "INSERT INTO threads VALUES (1, '0.1.0', 1), (2, '', 50), (3, NULL, 60), (4, '0.2.0', 2);";
  for (int i = 0; i < 25; ++i) sql += fmt::format("INSERT INTO threads VALUES (9, '1.{}.0', {});", i, 100 + i);
  auto versions = read_thread_cli_versions(state_db_with(dir, "a.sqlite", sql));
  ASSERT_EQ(versions.size(), 20u);
  EXPECT_EQ(versions.front(), "1.24.0");
  EXPECT_EQ(versions.back(), "1.5.0");
  EXPECT_TRUE(read_thread_cli_versions(state_db_with(dir, "b.sqlite", "CREATE TABLE x (a);")).empty());
  EXPECT_TRUE(read_thread_cli_versions(state_db_with(dir, "c.sqlite", "CREATE TABLE threads (cli_version TEXT);")).empty());
  EXPECT_TRUE(read_thread_cli_versions(dir / "missing.sqlite").empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite"));  // a read never creates the database
  EXPECT_FALSE(codex_state_db_usable(dir / "missing.sqlite"));
  EXPECT_TRUE(codex_state_db_usable(dir / "a.sqlite"));
}

}  // namespace
}  // namespace vellmar::tools
