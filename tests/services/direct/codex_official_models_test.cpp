// The official Codex model list against a loopback models endpoint: the request, its failures, the cache
// and the resolution with its fallback.
#include "services/direct/codex_official_models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/paths.h"
#include "platform/credentials.h"
#include "support/fake_mcp_http.h"
#include <sqlite3.h>
#include <sys/stat.h>

#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace vellmar::services::direct {
namespace {

using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::http_response;
namespace sfs = std::filesystem;

constexpr const char* com_token = "secret-access-token";
constexpr const char* com_list = R"({"models":[{"slug":"gpt-x","base_instructions":"i","visibility":"list"}]})";

OfficialLogin com_login() { return {"acct|sub:user-1", com_token, "acct"}; }

// A long time limit: a loaded test machine reads the 16 MiB bodies slowly.
FetchOutcome fetch_from(const FakeHttpServer& server, const std::optional<std::string>& etag = std::nullopt,
                        std::string version = "0.51.0") {
  return fetch_codex_official_models("http://127.0.0.1:" + std::to_string(server.port()), std::nullopt, com_login(),
                                     version, etag, std::chrono::seconds(120));
}

TEST(CodexModelsFetch, SendsTheSignInHeadersAndReadsTheList) {
  testing::LogCapture logs;
  FakeHttpServer server([](const FakeRequest&, FakeHttpServer::Conn& c) {
    c.write(http_response(200, {{"ETag", "\"v1\""}}, com_list));
  });
  FetchOutcome got = fetch_from(server, std::string("\"v0\""), "1.2.0+b");
  ASSERT_EQ(got.kind, FetchOutcome::Kind::Fetched) << got.failure;
  EXPECT_EQ(got.models.size(), 1u);
  EXPECT_EQ(got.etag, "\"v1\"");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/backend-api/codex/models?client_version=1.2.0%2Bb");
  EXPECT_EQ(req.header("authorization"), std::string("Bearer ") + com_token);
  EXPECT_EQ(req.header("chatgpt-account-id"), "acct");
  EXPECT_EQ(req.header("accept"), "application/json");
  EXPECT_EQ(req.header("if-none-match"), "\"v0\"");
  for (const auto& line : logs.all()) EXPECT_EQ(line.find(com_token), std::string::npos) << line;
}

TEST(CodexModelsFetch, AnswersBecomeOutcomes) {
  struct Case {
    std::string response;
    FetchOutcome::Kind kind;
    std::string failure;
  };
  const std::string big(tools::CODEX_MODELS_BODY_LIMIT - 13, ' ');
  const Case cases[] = {
      {http_response(304, {}), FetchOutcome::Kind::NotModified, ""},
      {http_response(401, {}, "nope"), FetchOutcome::Kind::Failed, "HTTP 401 Unauthorized"},
      {http_response(200, {}, "[]"), FetchOutcome::Kind::Failed, "响应里没有 models"},
      {http_response(200, {}, R"({"models":{}})"), FetchOutcome::Kind::Failed, "响应里没有 models"},
      // exactly 16 MiB, then one byte more
      {http_response(200, {}, R"({"models":[])" + big + "}"), FetchOutcome::Kind::Fetched, ""},
      {http_response(200, {}, R"({"models":[])" + big + " }"), FetchOutcome::Kind::Failed, "响应过大"},
      {http_response(302, {{"Location", "https://elsewhere.example/x"}}), FetchOutcome::Kind::Failed,
       "被重定向到 https://elsewhere.example/x"},
      // no redirect is followed, not even one to the same host
      {http_response(302, {{"Location", "/backend-api/codex/models2"}}), FetchOutcome::Kind::Failed, "HTTP 302 Found"},
  };
  ASSERT_EQ(big.size() + 13, tools::CODEX_MODELS_BODY_LIMIT);
  for (const auto& c : cases) {
    FakeHttpServer server([&](const FakeRequest&, FakeHttpServer::Conn& conn) { conn.write(c.response); });
    FetchOutcome got = fetch_from(server);
    EXPECT_EQ(got.kind, c.kind) << c.response.substr(0, 40) << " -> " << got.failure;
    EXPECT_EQ(got.failure, c.failure);
  }
}

TEST(CodexModelsFetch, EtagWithHighBytesIsDroppedAndBadTargetsFailBeforeSending) {
  FakeHttpServer server([](const FakeRequest&, FakeHttpServer::Conn& c) {
    c.write(http_response(200, {{"ETag", "\"caf\xC3\xA9\""}}, com_list));
  });
  FetchOutcome got = fetch_from(server);
  ASSERT_EQ(got.kind, FetchOutcome::Kind::Fetched);
  EXPECT_EQ(got.etag, std::nullopt);

  // The token never goes over plain HTTP to another machine; a closed port is a network error.
  FetchOutcome plain = fetch_codex_official_models("http://example.com", std::nullopt, com_login(), "1.0.0", std::nullopt);
  EXPECT_EQ(plain.kind, FetchOutcome::Kind::Failed);
  EXPECT_TRUE(plain.failure.starts_with("网络错误: ")) << plain.failure;
  int closed_port = [] {
    FakeHttpServer gone([](const FakeRequest&, FakeHttpServer::Conn&) {});
    return gone.port();
  }();
  FetchOutcome refused = fetch_codex_official_models("http://127.0.0.1:" + std::to_string(closed_port), std::nullopt,
                                                     com_login(), "1.0.0", std::nullopt);
  EXPECT_TRUE(refused.failure.starts_with("网络错误: ")) << refused.failure;
}

TEST(CodexModelsFetch, TheTimeLimitCoversASilentServer) {
  FakeHttpServer* self = nullptr;
  FakeHttpServer server([&](const FakeRequest&, FakeHttpServer::Conn&) { self->wait([] { return false; }); });
  self = &server;
  auto started = std::chrono::steady_clock::now();
  FetchOutcome got = fetch_codex_official_models("http://127.0.0.1:" + std::to_string(server.port()), std::nullopt,
                                                 com_login(), "1.0.0", std::nullopt, std::chrono::milliseconds(300));
  EXPECT_EQ(got.failure, "网络错误: 请求超时");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A temp home with a holder whose clock, version and built-in list the test sets, and whose requests go to
// a loopback server.
class CodexModelsResolve : public ::testing::Test {
 protected:
  testing::TempHome home;
  std::atomic<std::uint64_t> now{1'000'000};
  std::string version = "0.51.0";
  std::optional<json::array> builtin = J(R"([{"slug":"bundled","base_instructions":"b","visibility":"list"}])").as_array();
  std::string answer = http_response(200, {{"ETag", "\"e1\""}}, com_list);
  FakeHttpServer server{[this](const FakeRequest&, FakeHttpServer::Conn& c) { c.write(answer); }};

  void SetUp() override {
    auto c = default_official_models_catalog();
    c.base_url = "http://127.0.0.1:" + std::to_string(server.port());
    c.now_secs = [this] { return now.load(); };
    c.client_version = [this] { return std::optional<std::string>(version); };
    c.builtin_models = [this]() -> std::variant<json::array, BuiltinUnavailableReason> {
      if (builtin) return *builtin;
      return BuiltinUnavailableReason::NoCli;
    };
    set_official_models_catalog(std::make_shared<const OfficialModelsCatalog>(std::move(c)));
    take_codex_clients_rewrite_pending();
  }
  void TearDown() override { set_official_models_catalog(nullptr); }

  sfs::path cache_path() const { return paths::app_data_dir() / "codex-official-models.json"; }
  std::size_t requests() const { return server.requests().size(); }
  void seed(std::string_view entry_version, std::uint64_t fetched_at) {
    store_codex_official_models_entry(com_login().key,
                                      {std::string(entry_version), "\"e0\"", fetched_at,
                                       J(R"([{"slug":"cached","base_instructions":"c","visibility":"list"}])").as_array()});
  }
  static std::string first_slug(const ResolvedModelList& r) {
    return r.models.empty() ? "" : std::string(r.models[0].as_object().at("slug").as_string());
  }
};

TEST_F(CodexModelsResolve, FetchStoresTheListAndAnOtherClientVersionFetchesAgain) {
  seed("0.50.0", now);
  ResolvedModelList r = resolve_codex_model_list(com_login());
  EXPECT_EQ(r.kind, ResolvedModelList::Kind::Official);
  EXPECT_EQ(r.login_key, "acct|sub:user-1");
  EXPECT_EQ(first_slug(r), "gpt-x");
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(last_model_list_status().source, 3);
  auto stored = codex_official_models_for(com_login().key, "0.51.0");
  ASSERT_TRUE(stored);  // replaced the 0.50.0 entry under the same key
  EXPECT_EQ(stored->etag, "\"e1\"");
  EXPECT_EQ(stored->fetched_at, now.load());
  EXPECT_FALSE(codex_official_models_for(com_login().key, "0.50.0"));
  EXPECT_EQ(tools::parse_codex_models_cache(testing::read_file(cache_path())).size(), 1u);

  // Fresh: served from the cache without a request.
  EXPECT_EQ(first_slug(resolve_codex_model_list(com_login())), "gpt-x");
  EXPECT_EQ(requests(), 1u);
}

TEST_F(CodexModelsResolve, StaleFromAnHourStartsOneBackgroundRefresh) {
  seed("0.51.0", now - 3599);
  EXPECT_EQ(first_slug(resolve_codex_model_list(com_login())), "cached");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(requests(), 0u);

  seed("0.51.0", now - 3600);
  EXPECT_EQ(first_slug(resolve_codex_model_list(com_login())), "cached");  // the stale list is still used
  for (int i = 0; i < 800; ++i) {
    auto e = codex_official_models_for(com_login().key, "0.51.0");
    // The flag is raised just after the entry is stored: wait for both.
    if (e && e->fetched_at == now.load() && codex_clients_rewrite_pending()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(server.requests()[0].header("if-none-match"), "\"e0\"");  // revalidates the stored list
  auto refreshed = codex_official_models_for(com_login().key, "0.51.0");
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->fetched_at, now.load());
  EXPECT_TRUE(take_codex_clients_rewrite_pending());  // the list changed
}

TEST_F(CodexModelsResolve, RefreshOn304RenewsOnlyTheTime) {
  seed("0.51.0", 5);
  answer = http_response(304, {});
  auto result = refresh_codex_official_models(com_login(), version);
  ASSERT_TRUE(std::holds_alternative<bool>(result));
  EXPECT_FALSE(std::get<bool>(result));
  auto e = codex_official_models_for(com_login().key, version);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->fetched_at, now.load());
  EXPECT_EQ(e->etag, "\"e0\"");
  EXPECT_EQ(first_slug({ResolvedModelList::Kind::Official, "", e->models}), "cached");
}

TEST_F(CodexModelsResolve, FailuresFallBackToTheBuiltInList) {
  testing::LogCapture logs;
  answer = http_response(401, {});
  ResolvedModelList r = resolve_codex_model_list(com_login());
  EXPECT_EQ(r.kind, ResolvedModelList::Kind::Builtin);
  EXPECT_EQ(first_slug(r), "bundled");
  EXPECT_EQ(last_model_list_status().source, 4);
  EXPECT_EQ(last_model_list_status().official_reason, 4);
  EXPECT_TRUE(logs.has_warning_containing("拉取 Codex 官方模型列表失败，改用自带列表: HTTP 401 Unauthorized"));
  for (const auto& line : logs.all()) EXPECT_EQ(line.find(com_token), std::string::npos) << line;
  EXPECT_FALSE(sfs::exists(cache_path()));

  // A stale login goes to the built-in list without a request; without one either, nothing is left.
  r = resolve_codex_model_list(OfficialUnavailableReason::LoginStale);
  EXPECT_EQ(r.kind, ResolvedModelList::Kind::Builtin);
  EXPECT_TRUE(logs.has_warning_containing("没用上 Codex 官方模型列表（登录超过 8 天没有刷新），改用自带列表"));
  EXPECT_EQ(requests(), 1u);
  builtin.reset();
  r = resolve_codex_model_list(OfficialUnavailableReason::NoLogin);
  EXPECT_EQ(r.kind, ResolvedModelList::Kind::Unavailable);
  EXPECT_EQ(last_model_list_status().source, 0);

  // A list without a listed model: the built-in list, source 6, even when that is missing too.
  answer = http_response(200, {}, R"({"models":[{"slug":"m","base_instructions":"i","visibility":"hide"}]})");
  r = resolve_codex_model_list(com_login());
  EXPECT_EQ(r.kind, ResolvedModelList::Kind::Unavailable);
  EXPECT_EQ(last_model_list_status().source, 6);
}

TEST_F(CodexModelsResolve, CorruptCacheReadsEmptyAndTheNextStoreKeepsOnlyTheNewEntry) {
  testing::write_file(cache_path(), "{ broken");
  EXPECT_TRUE(load_codex_official_models_cache().empty());
  EXPECT_EQ(resolve_codex_model_list(com_login()).kind, ResolvedModelList::Kind::Official);
  auto cache = tools::parse_codex_models_cache(testing::read_file(cache_path()));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.contains(com_login().key));
}

TEST_F(CodexModelsResolve, PeriodicPassRefreshesTheSignedInLoginAndRunsTheRewrite) {
  testing::write_file(home / ".codex/auth.json",
                      R"({"auth_mode":"chatgpt","tokens":{"access_token":"t","account_id":"acct",)"
                      R"("id_token":"eyJhbGciOiAibm9uZSJ9.eyJzdWIiOiAidXNlci0xIn0.x"}})");
  int rewrites = 0;
  set_codex_clients_rewriter([&] { ++rewrites; });
  take_codex_clients_rewrite_pending();
  run_codex_official_models_pass();
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(rewrites, 1);
  EXPECT_FALSE(codex_clients_rewrite_pending());
  run_codex_official_models_pass();  // fresh now: nothing to fetch, nothing to rewrite
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(rewrites, 1);
  set_codex_clients_rewriter(nullptr);
}

TEST_F(CodexModelsResolve, PredictionReadsTheLoginWhereCodexKeepsIt) {
  auto login = [](std::string_view account) {
    return J(std::string(R"({"auth_mode":"chatgpt","tokens":{"access_token":"t","account_id":")") + std::string(account) +
             R"(","id_token":"eyJhbGciOiAibm9uZSJ9.eyJzdWIiOiAidXNlci0xIn0.x"}})");
  };
  testing::write_file(home / ".codex/auth.json", json::to_compact(login("file")));
  CodexKeyringLogin keyring{CodexKeyringLogin::Kind::Login, login("ring")};
  auto c = *official_models_catalog();
  c.keyring_login = [&] { return keyring; };
  set_official_models_catalog(std::make_shared<const OfficialModelsCatalog>(std::move(c)));
  auto predicted = [] {
    auto p = predict_codex_official_login();
    const OfficialLogin* l = std::get_if<OfficialLogin>(&p);
    return l ? l->key : std::string("none");
  };
  struct Case {
    const char* config;
    CodexKeyringLogin::Kind keyring;
    const char* key;
  } cases[] = {
      {"", CodexKeyringLogin::Kind::Login, "file|sub:user-1"},
      {"cli_auth_credentials_store = \"file\"", CodexKeyringLogin::Kind::Login, "file|sub:user-1"},
      {"cli_auth_credentials_store = \"keyring\"", CodexKeyringLogin::Kind::Login, "ring|sub:user-1"},
      {"cli_auth_credentials_store = \"keyring\"", CodexKeyringLogin::Kind::NoLogin, "none"},
      {"cli_auth_credentials_store = \"auto\"", CodexKeyringLogin::Kind::Login, "ring|sub:user-1"},
      {"cli_auth_credentials_store = \"auto\"", CodexKeyringLogin::Kind::NoLogin, "file|sub:user-1"},
      {"cli_auth_credentials_store = \"auto\"", CodexKeyringLogin::Kind::NotRead, "none"},
      {"cli_auth_credentials_store = \"ephemeral\"", CodexKeyringLogin::Kind::Login, "none"},
  };
  for (const Case& k : cases) {
    testing::write_file(home / ".codex/config.toml", k.config);
    keyring.kind_ = k.keyring;
    EXPECT_EQ(predicted(), k.key) << k.config << " / " << static_cast<int>(k.keyring);
  }

  // The default reader takes the entry of the system credential store.
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  platform::set_credential_store(store);
  const auto read = default_official_models_catalog().keyring_login;
  EXPECT_EQ(read().kind_, CodexKeyringLogin::Kind::NoLogin);
  platform::write_secure_credential(CODEX_KEYRING_ENTRY, "codex", json::to_compact(login("ring")));
  EXPECT_EQ(read().login_, login("ring"));
  platform::set_credential_store(nullptr);
}

TEST(CodexInstalledVersion, HighestOfTheCommandLineTheThreadsAndTheModelsCache) {
  testing::TempHome home;
  testing::ScopedEnv no_sqlite_home("CODEX_SQLITE_HOME", nullptr);
  sfs::create_directories(home / "bin");
  testing::write_file(home / "bin/codex", "#!/bin/sh\necho 'codex-cli 0.50.0'\n");
  ::chmod((home / "bin/codex").c_str(), 0755);
  testing::ScopedEnv path("PATH", (home / "bin").c_str());
  auto detect = default_official_models_catalog().client_version;
  EXPECT_EQ(detect(), "0.50.0");

  sfs::create_directories(home / ".codex");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home / ".codex/state_5.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db,
               "CREATE TABLE threads (cli_version TEXT, created_at INTEGER);"
               "INSERT INTO threads VALUES ('0.52.0-alpha.1', 2), ('0.0.0', 3), ('not a version', 4);",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(detect(), "0.52.0-alpha.1");
  testing::write_file(home / ".codex/models_cache.json", R"({"client_version":" 0.52.0 "})");
  EXPECT_EQ(detect(), "0.52.0");
}

}  // namespace
}  // namespace vellmar::services::direct
