// The pure Codex write: what is projected into config.toml and which login goes into auth.json.
#include "services/direct/codex_direct_write.h"

#include <gtest/gtest.h>

#include <string>

#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "formats/toml_helpers.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::direct;
using Route = tools::CodexLiveRoute::Kind;

model::Provider cdw_provider(std::string id, std::string config, std::string auth = R"({"OPENAI_API_KEY": "sk-1"})") {
  model::Provider p;
  p.id_ = id;
  p.name_ = std::move(id);
  json::object s;
  s["auth"] = J(auth);
  s["config"] = std::move(config);
  p.settings_config_ = s;
  return p;
}

const std::string kTable =
    "model_provider = \"acme\"\nmodel = \"m1\"\n\n[model_providers.acme]\nname = \"Acme\"\n"
    "base_url = \"https://acme.example/v1\"\nwire_api = \"responses\"\n";

class CodexDirectWriteTest : public ::testing::Test {
 protected:
  CodexDirectWriteTest() { settings::reset_settings_store_for_tests(); }
  ~CodexDirectWriteTest() override { settings::reset_settings_store_for_tests(); }

  CodexDirectWrite write(std::optional<model::Provider> target, std::optional<std::string> proxy = std::nullopt,
                         const CodexWriteSettings& settings = {}, const model::Provider* outgoing = nullptr,
                         CodexDirectPlan plan = {}) {
    CodexWriteTarget t;
    t.provider_ = std::move(target);
    t.proxy_url_ = std::move(proxy);
    return write_codex_direct(db, outgoing, t, plan, settings);
  }

  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
};

TEST_F(CodexDirectWriteTest, DirectTargets) {
  model::Provider official = cdw_provider("codex-official", "", R"({"tokens": {"refresh_token": "r"}})");
  official.category_ = "official";

  CodexDirectWrite own = write(official);
  EXPECT_EQ(own.login_kind_, CodexLoginKind::OwnLogin);
  EXPECT_EQ(own.login_, J(R"({"tokens": {"refresh_token": "r"}})"));
  EXPECT_EQ(own.projection_.route.kind, Route::Official);
  EXPECT_EQ(own.projection_.route.url, "http://127.0.0.1:15721/v1");
  CodexWriteSettings unify;
  unify.unify_session_history_ = true;
  EXPECT_EQ(write(official, std::nullopt, unify).projection_.route.kind, Route::OfficialAsCustom);

  CodexDirectPlan managed;
  managed.managed_ = CodexManagedLogin{"acc", J(R"({"auth_mode": "chatgpt"})")};
  CodexDirectWrite m = write(official, std::nullopt, {}, nullptr, managed);
  EXPECT_EQ(m.login_kind_, CodexLoginKind::Managed);
  EXPECT_EQ(m.login_, J(R"({"auth_mode": "chatgpt"})"));

  CodexDirectWrite table = write(cdw_provider("acme", kTable));
  EXPECT_EQ(table.login_kind_, CodexLoginKind::NonOfficial);
  EXPECT_EQ(table.projection_.route.kind, Route::Custom);
  EXPECT_EQ(table.requires_openai_auth_mode_, 1);  // the key went into the table as bearer token
  CodexDirectWrite env = write(cdw_provider("acme", kTable + "env_key = \"ACME_KEY\"\n", "{}"));
  EXPECT_EQ(env.requires_openai_auth_mode_, 0);

  CodexDirectWrite builtin = write(cdw_provider("o", "model_provider = \"ollama\"\nmodel = \"q\"\n", "{}"));
  EXPECT_EQ(builtin.projection_.route.kind, Route::BuiltIn);
  EXPECT_EQ(builtin.projection_.route.id, "ollama");
  EXPECT_EQ(builtin.requires_openai_auth_mode_, 4);

  CodexDirectWrite none = write(std::nullopt);
  EXPECT_EQ(none.login_kind_, CodexLoginKind::NoProvider);
  EXPECT_EQ(none.projection_.route.kind, Route::Unset);

  // The contract follows what is projected.
  EXPECT_EQ(write(cdw_provider("acme", kTable)).contract_key_, table.contract_key_);
  EXPECT_NE(env.contract_key_, table.contract_key_);
  EXPECT_EQ(table.contract_key_.size(), 64u);
}

TEST_F(CodexDirectWriteTest, RoutedTargets) {
  const std::string url = "http://127.0.0.1:15721/v1";
  CodexDirectWrite plain = write(cdw_provider("acme", kTable), url);
  EXPECT_EQ(plain.login_kind_, CodexLoginKind::NonOfficial);
  ASSERT_TRUE(plain.projection_.route.table);
  EXPECT_EQ(formats::toml_nonblank_string(plain.projection_.route.table->get("base_url")), url);
  EXPECT_EQ(formats::toml_nonblank_string(plain.projection_.route.table->get("experimental_bearer_token")),
            "PROXY_MANAGED");
  EXPECT_EQ(plain.requires_openai_auth_mode_, 1);
  EXPECT_EQ(plain.openai_route_, url);

  // Retry tuning of the provider travels into the proxy table and rules out the built-in route.
  CodexDirectWrite tuned = write(cdw_provider("acme", kTable + "stream_max_retries = 7\n"), url);
  EXPECT_FALSE(tuned.openai_route_);
  EXPECT_TRUE(tuned.projection_.route.table->contains("stream_max_retries"));

  CodexWriteSettings without;
  without.proxy_without_official_login_ = true;
  CodexDirectWrite w = write(cdw_provider("acme", kTable), url, without);
  EXPECT_EQ(w.requires_openai_auth_mode_, 4);
  EXPECT_FALSE(w.openai_route_);

  model::Provider official = cdw_provider("codex-official", "", "{}");
  official.category_ = "official";
  CodexDirectWrite route = write(official, url);
  EXPECT_EQ(route.projection_.route.kind, Route::BaseUrl);
  EXPECT_FALSE(route.projection_.route.as_custom);
  EXPECT_EQ(write(official, url, without).projection_.route.kind, Route::Custom);
}

TEST_F(CodexDirectWriteTest, CredentialsWebSearchAndOutgoingKeys) {
  model::Provider official = cdw_provider("codex-official", "", R"({"tokens": {"access_token": "a"}})");
  official.category_ = "official";
  database::ProviderTable(db).save_provider(model::AppType::Codex, official);
  database::ProviderTable(db).save_provider(model::AppType::Codex, cdw_provider("acme", kTable));
  database::ProviderTable(db).save_provider(model::AppType::Codex,
                                            cdw_provider("envy", kTable + "env_key = \"E\"\n", R"({"OPENAI_API_KEY": "sk-env"})"));

  model::Provider anthropic = cdw_provider("ant", kTable);
  anthropic.meta_ = model::ProviderMeta{};
  anthropic.meta_->api_format_ = "anthropic";
  model::Provider outgoing = cdw_provider("old", "model_verbosity = \"high\"\n" + kTable);
  CodexDirectWrite w = write(anthropic, std::nullopt, {}, &outgoing);
  EXPECT_EQ(w.seed_logins_, std::vector<json::value>{J(R"({"tokens": {"access_token": "a"}})")});
  EXPECT_EQ(w.api_keys_, std::vector<std::string>{"sk-1"});  // the env-key provider's key is not written by us
  ASSERT_FALSE(w.projection_.optional_entries.empty());
  EXPECT_EQ(w.projection_.optional_entries[0].first, "web_search");
  EXPECT_EQ(w.contract_exclusive_.at("web_search"), "\"disabled\"");
  ASSERT_EQ(w.projection_.previous_entries.size(), 1u);
  EXPECT_EQ(w.projection_.previous_entries[0].first, "model_verbosity");
  EXPECT_FALSE(w.outgoing_login_);  // not an official provider

  // A Chat provider keeps what it renders.
  CodexDirectWrite chat = write(cdw_provider("acme", "web_search = \"live\"\n" + kTable));
  EXPECT_EQ(chat.contract_exclusive_.at("web_search"), "\"live\"");
  CodexDirectWrite from_official = write(cdw_provider("acme", kTable), std::nullopt, {}, &official);
  EXPECT_EQ(from_official.outgoing_login_, J(R"({"tokens": {"access_token": "a"}})"));
}

}  // namespace

#include <stdexcept>

#include "services/direct/codex_direct_context.h"

namespace {

TEST(CodexOfficialModelsLoad, LoaderResultsPassThroughAndCrashesGetAFixedText) {
  using vellmar::services::direct::load_codex_official_models_blocking;
  EXPECT_EQ(load_codex_official_models_blocking<int>([] { return 7; }), 7);
  EXPECT_EQ(error_display([] { load_codex_official_models_blocking<int>([]() -> int { throw vellmar::AppError::message("x"); }); }),
            "x");
  EXPECT_EQ(error_display([] { load_codex_official_models_blocking<int>([]() -> int { throw std::runtime_error("boom"); }); }),
            "后台线程异常退出: boom");
}

}  // namespace
