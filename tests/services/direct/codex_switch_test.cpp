// Codex direct writes through the journal, against real files in a temporary home.
#include "services/direct/codex_switch.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "core/error.h"
#include "core/hashing.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "formats/toml_helpers.h"
#include "model/provider.h"
#include "services/direct/codex_official_models.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/temp_home.h"
#include "tools/codex/codex_dirs.h"
#include "tools/codex/codex_login_files.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::direct;
using vellmar::testing::read_file;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

// A ChatGPT login of user `sub` in workspace `acct`.
json::value csw_login(std::string_view sub, std::string_view acct) {
  const std::string id_token = base64url(R"({"alg":"RS256"})") + "." + base64url(R"({"sub":")" + std::string(sub) + R"("})") + ".s";
  const std::string access = base64url(R"({"alg":"RS256"})") + "." + base64url(R"({"exp":4102444800})") + ".s";
  return J(R"({"auth_mode": "chatgpt", "last_refresh": "2026-01-01T00:00:00Z", "tokens": {"id_token": ")" + id_token +
           R"(", "access_token": ")" + access + R"(", "refresh_token": "r-)" + std::string(sub) +
           R"(", "account_id": ")" + std::string(acct) + R"("}})");
}

model::Provider csw_third_party() {
  model::Provider p;
  p.id_ = "acme";
  p.name_ = "Acme";
  json::object s;
  s["auth"] = J(R"({"OPENAI_API_KEY": "sk-acme"})");
  s["config"] =
      "model_provider = \"acme\"\nmodel = \"m1\"\n\n[model_providers.acme]\nname = \"Acme\"\n"
      "base_url = \"https://acme.example/v1\"\nwire_api = \"responses\"\n";
  p.settings_config_ = s;
  return p;
}

model::Provider csw_official(std::optional<std::string> bound = std::nullopt) {
  model::Provider p;
  p.id_ = "codex-official";
  p.name_ = "OpenAI";
  p.category_ = "official";
  p.settings_config_ = J(R"({"auth": {}, "config": ""})");
  if (bound) {
    model::ProviderMeta meta;
    meta.auth_binding_ = model::AuthBinding{model::AuthBindingSource::ManagedAccount, "codex_oauth", std::move(bound)};
    p.meta_ = std::move(meta);
  }
  return p;
}

class FakeCodexAccounts : public CodexOAuthAccounts {
 public:
  json::value login_ = csw_login("managed", "ws-m");
  int fetches_ = 0;
  int adoptions_ = 0;
  bool crash_ = false;
  json::value fetch_managed_codex_login(const std::string&) override {
    ++fetches_;
    if (crash_) throw std::runtime_error("boom");
    return login_;
  }
  CodexAdoption adopt_codex_live_credentials(const std::string&) override {
    ++adoptions_;
    return CodexAdoption{true, std::nullopt};
  }
};

class CodexSwitch : public ::testing::Test {
 protected:
  CodexSwitch() { settings::reset_settings_store_for_tests(); }
  ~CodexSwitch() override { settings::reset_settings_store_for_tests(); }

  std::vector<std::string> run(const model::Provider* outgoing, const model::Provider& target,
                               std::string_view op = "switch", const CodexConfigHook& hook = {},
                               std::optional<std::string> expected_identity = std::nullopt) {
    CodexWriteTarget t;
    t.provider_ = target;
    CodexDirectPlan plan = codex_direct_plan_for_provider(accounts, outgoing, t);
    if (expected_identity) {
      plan.official_models_.kind_ = CodexOfficialModels::Kind::ForLogin;
      plan.official_models_.identity_ = expected_identity;
    }
    const CodexWriteSettings settings;
    CodexDirectWrite write = write_codex_direct(db, outgoing, t, plan, settings);
    return switch_codex_direct(db, op, write, plan, mode::PendingTarget{}, settings, hook);
  }

  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  FakeCodexAccounts accounts;
  sfs::path auth = tools::get_codex_auth_path();
  sfs::path config = tools::get_codex_config_path();
  sfs::path stash = tools::codex_login_stash_path();
  sfs::path marker = tools::codex_managed_marker_path();
};

TEST_F(CodexSwitch, ThirdPartyStashesTheOwnLoginAndOfficialPutsItBack) {
  const json::value own = csw_login("user-1", "ws-1");
  write_file(auth, json::to_pretty(own));
  write_file(config, "# mine\ncli_auth_credentials_store = \"file\"\n");
  const model::Provider acme = csw_third_party();
  run(nullptr, acme);

  EXPECT_FALSE(sfs::exists(auth));
  const json::value stashed = J(read_file(stash));
  EXPECT_EQ(stashed.at("last"), "sub:user-1|account:ws-1");
  EXPECT_EQ(stashed.at("logins").at("sub:user-1|account:ws-1"), own);
  EXPECT_EQ(stashed.at("version"), 1);
  EXPECT_EQ(mode_of(stash), 0600u);
  EXPECT_EQ(mode_of(config), 0600u);
  const std::string toml = read_file(config);
  EXPECT_NE(toml.find("# mine"), std::string::npos);
  EXPECT_NE(toml.find("model_provider = \"custom\""), std::string::npos);
  EXPECT_NE(toml.find("https://acme.example/v1"), std::string::npos);
  // The stashed login is gone from auth.json, so the table must not fall back to it.
  EXPECT_EQ(toml.find("requires_openai_auth = true"), std::string::npos);

  const model::Provider official = csw_official();
  run(&acme, official);
  EXPECT_EQ(J(read_file(auth)), own);
  EXPECT_EQ(read_file(auth), tools::canonical_json_text(own));
  EXPECT_EQ(mode_of(auth), 0600u);
  EXPECT_TRUE(J(read_file(stash)).at("logins").as_object().empty());
  EXPECT_EQ(read_file(config).find("https://acme.example/v1"), std::string::npos);
}

TEST_F(CodexSwitch, UnparsableStashIsOnlyRefusedWhenItMustChange) {
  write_file(stash, "{broken");
  const model::Provider acme = csw_third_party();
  run(nullptr, acme);  // nothing to stash: goes on
  EXPECT_EQ(read_file(stash), "{broken");
  EXPECT_TRUE(sfs::exists(config));

  const std::string before_config = read_file(config);
  write_file(auth, json::to_pretty(csw_login("user-1", "ws-1")));
  const std::string before_auth = read_file(auth);
  AppError e = error_of([&] { run(&acme, acme); });
  EXPECT_EQ(e.key(), "codex.login_stash_unreadable");
  EXPECT_NE(e.display().find(stash.string()), std::string::npos);
  EXPECT_EQ(read_file(stash), "{broken");
  EXPECT_EQ(read_file(auth), before_auth);
  EXPECT_EQ(read_file(config), before_config);
}

TEST_F(CodexSwitch, OfficialModelsGuard) {
  const json::value own = csw_login("user-1", "acct");
  write_file(auth, json::to_pretty(own));
  write_file(config, "cli_auth_credentials_store = \"ephemeral\"\n");
  const model::Provider official = csw_official();
  AppError e = error_of([&] { run(nullptr, official, "switch", {}, "acct|sub:user-1"); });
  EXPECT_EQ(e.key(), "codex.official_models_login_changed");
  EXPECT_EQ(read_file(config), "cli_auth_credentials_store = \"ephemeral\"\n");
  EXPECT_FALSE(sfs::exists(stash));

  // With the file store the login left in auth.json is the expected one: the switch goes on.
  write_file(config, "");
  run(nullptr, official, "switch", {}, "acct|sub:user-1");
  EXPECT_EQ(error_of([&] { run(nullptr, official, "switch", {}, "acct|sub:other"); }).key(),
            "codex.official_models_login_changed");
}

TEST_F(CodexSwitch, AuthJsonChangedAfterTheReadIsAConflictNamingIt) {
  write_file(auth, json::to_pretty(csw_login("user-1", "ws-1")));
  const model::Provider acme = csw_third_party();
  // The config.toml producer runs after auth.json was read and planned: change auth.json there.
  CodexConfigHook hook = [&](const sfs::path&, const std::optional<std::string>& current) {
    write_file(auth, json::to_pretty(csw_login("user-2", "ws-2")));
    return current;
  };
  const std::string display = error_display([&] { run(nullptr, acme, "switch", hook); });
  EXPECT_NE(display.find(auth.string()), std::string::npos) << display;
  EXPECT_EQ(J(read_file(auth)), csw_login("user-2", "ws-2"));
  EXPECT_FALSE(sfs::exists(stash));
  EXPECT_FALSE(sfs::exists(config));
}

TEST_F(CodexSwitch, ManagedAccountLoginIsInstalledWithItsMarker) {
  const json::value own = csw_login("user-1", "ws-1");
  write_file(auth, json::to_pretty(own));
  const model::Provider bound = csw_official("acc-1");
  run(nullptr, bound);
  EXPECT_EQ(accounts.fetches_, 1);
  EXPECT_EQ(J(read_file(auth)), accounts.login_);
  EXPECT_EQ(J(read_file(marker)),
            J(R"({"version": 3, "account_id": "acc-1", "chatgpt_account_id": "ws-m", "user_identity": "sub:managed"})"));
  EXPECT_EQ(mode_of(marker), 0600u);
  EXPECT_EQ(J(read_file(stash)).at("logins").at("sub:user-1|account:ws-1"), own);

  // Away to a third-party provider: the managed login is ours, so it is dropped (not stashed), the
  // outgoing account's live credentials adopted and the marker removed.
  const model::Provider acme = csw_third_party();
  run(&bound, acme);
  EXPECT_EQ(accounts.adoptions_, 1);
  EXPECT_FALSE(sfs::exists(auth));
  EXPECT_FALSE(sfs::exists(marker));
  EXPECT_EQ(J(read_file(stash)).at("logins").as_object().size(), 1u);
}

TEST(CodexDirectPlanThreads, ManagerCrashBecomesAFixedText) {
  FakeCodexAccounts accounts;
  accounts.crash_ = true;
  CodexWriteTarget t;
  t.provider_ = csw_official("acc-1");
  EXPECT_EQ(error_display([&] { codex_direct_plan_for_provider(accounts, nullptr, t); }),
            "Codex OAuth token 获取线程异常退出");

  // Same account on both sides: fetched, not adopted. Unbound on both sides: nothing runs.
  accounts.crash_ = false;
  const model::Provider outgoing = csw_official("acc-1");
  CodexDirectPlan same = codex_direct_plan_for_provider(accounts, &outgoing, t);
  EXPECT_TRUE(same.managed_);
  EXPECT_FALSE(same.adopted_);
  t.provider_ = csw_third_party();
  CodexDirectPlan away = codex_direct_plan_for_provider(accounts, &outgoing, t);
  EXPECT_FALSE(away.managed_);
  ASSERT_TRUE(away.adopted_);
  EXPECT_EQ(away.adopted_->account_id_, "acc-1");
}

TEST(CodexCredentialsStoreKey, Table) {
  struct Case {
    const char* text;
    CodexCredentialsStore want;
  } cases[] = {
      {"", CodexCredentialsStore::File},
      {"cli_auth_credentials_store = 1\n", CodexCredentialsStore::File},
      {"cli_auth_credentials_store = \"keyring\"\n", CodexCredentialsStore::Keyring},
      {"cli_auth_credentials_store = \"auto\"\n", CodexCredentialsStore::Auto},
      {"cli_auth_credentials_store = \"ephemeral\"\n", CodexCredentialsStore::Ephemeral},
      {"cli_auth_credentials_store = \"vault\"\n", CodexCredentialsStore::Unknown},
      {"cli_auth_credentials_store = [\n", CodexCredentialsStore::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(codex_credentials_store(c.text), c.want) << c.text;
}

}  // namespace

namespace {

TEST_F(CodexSwitch, DetachWithTheKeyringStoreKeepsTheOfficialLoginForTheTable) {
  write_file(config, "cli_auth_credentials_store = \"keyring\"\n");
  const model::Provider acme = csw_third_party();
  run(nullptr, acme, "detach");
  EXPECT_NE(read_file(config).find("requires_openai_auth = true"), std::string::npos) << read_file(config);
  run(nullptr, acme, "switch");
  EXPECT_NE(read_file(config).find("requires_openai_auth = false"), std::string::npos) << read_file(config);
}

class FakeKeyring : public CodexOfficialModelsSource {
 public:
  CodexKeyringLogin answer_{CodexKeyringLogin::Kind::NoLogin, {}};
  int reads_ = 0;
  CodexKeyringLogin read_codex_keyring_login() override {
    ++reads_;
    return answer_;
  }
};

TEST_F(CodexSwitch, PreviewNamesTheLoginCodexWillUseAndWritesNothing) {
  const json::value own = csw_login("user-1", "acct");
  write_file(auth, json::to_pretty(own));
  FakeKeyring keyring;
  CodexWriteTarget t;
  t.provider_ = csw_official();
  const CodexDirectPlan plan;
  EXPECT_EQ(codex_direct_preview(db, nullptr, t, plan, {}, keyring), "acct|sub:user-1");
  EXPECT_EQ(keyring.reads_, 0);

  write_file(config, "cli_auth_credentials_store = \"auto\"\n");
  keyring.answer_ = {CodexKeyringLogin::Kind::Login, csw_login("k", "ka")};
  EXPECT_EQ(codex_direct_preview(db, nullptr, t, plan, {}, keyring), "ka|sub:k");
  EXPECT_EQ(keyring.reads_, 1);

  write_file(config, "cli_auth_credentials_store = \"ephemeral\"\n");
  EXPECT_EQ(codex_direct_preview(db, nullptr, t, plan, {}, keyring), std::nullopt);
  EXPECT_FALSE(sfs::exists(stash));
  EXPECT_EQ(J(read_file(auth)), own);
}

}  // namespace

namespace {

TEST_F(CodexSwitch, EditorSaveCarriesTheUsersTextFirst) {
  CodexConfigHook hook = [](const sfs::path&, const std::optional<std::string>&) {
    return std::optional<std::string>("# edited by hand\napproval_policy = \"never\"\n");
  };
  apply_codex_edit(db, accounts, hook, nullptr, nullptr, false);
  EXPECT_EQ(read_file(config), "# edited by hand\napproval_policy = \"never\"\n");

  const model::Provider acme = csw_third_party();
  apply_codex_edit(db, accounts, hook, &acme, nullptr, false);
  const std::string toml = read_file(config);
  EXPECT_EQ(toml.rfind("# edited by hand\napproval_policy = \"never\"\n", 0), 0u) << toml;
  EXPECT_NE(toml.find("https://acme.example/v1"), std::string::npos);

  write_file(config, "x = 1\n");
  apply_codex_edit(db, accounts, {}, nullptr, nullptr, false);  // nothing to do
  EXPECT_EQ(read_file(config), "x = 1\n");
}

}  // namespace

namespace {

// The official list of a signed-in user and a member provider, published together when Codex is routed
// through the proxy with a stack: the plan takes the cached official list of the login Codex will use,
// the write builds the stack catalogue, the switch writes it beside config.toml and records its generation.
class CodexStackCatalogue : public CodexSwitch {
 protected:
  static constexpr std::uint64_t kNow = 1767225600 + 3600;  // an hour after the login's last refresh
  CodexStackCatalogue() {
    auto c = default_official_models_catalog();
    c.client_version = [] { return std::optional<std::string>("0.50.0"); };
    c.now_secs = [] { return kNow; };
    c.fetch = [this](const OfficialLogin&, const std::string&, const std::optional<std::string>&) {
      ++fetches_;
      return FetchOutcome::failed("offline");
    };
    c.builtin_models = []() -> std::variant<json::array, BuiltinUnavailableReason> { return BuiltinUnavailableReason::NoCli; };
    set_official_models_catalog(std::make_shared<const OfficialModelsCatalog>(std::move(c)));
  }
  ~CodexStackCatalogue() override { set_official_models_catalog(nullptr); }

  CodexWriteTarget routed_official() {
    CodexWriteTarget t;
    t.provider_ = csw_official();
    t.proxy_url_ = "http://127.0.0.1:15721/v1";
    t.stack_members_.push_back({csw_third_party(), "acme"});
    return t;
  }
  std::vector<std::string> slugs(const json::value& catalogue) {
    std::vector<std::string> out;
    for (const auto& m : catalogue.at("models").as_array()) out.emplace_back(m.at("slug").as_string());
    return out;
  }

  int fetches_ = 0;
  FakeKeyring keyring_;
};

TEST_F(CodexStackCatalogue, TheOfficialListOfTheSignedInLoginIsPublishedWithTheMembers) {
  write_file(auth, json::to_pretty(csw_login("user-1", "acct")));
  store_codex_official_models_entry(
      "acct|sub:user-1",
      {"0.50.0", std::nullopt, kNow,
       J(R"([{"slug":"gpt-b","base_instructions":"b","visibility":"list","priority":2},
             {"slug":"gpt-a","base_instructions":"a","visibility":"list","priority":1}])").as_array()});

  const CodexWriteTarget t = routed_official();
  CodexDirectPlan plan = codex_direct_plan_for_provider(accounts, nullptr, t);
  const CodexWriteSettings settings;
  codex_prepare_official_models(db, nullptr, t, plan, settings, keyring_);
  EXPECT_EQ(fetches_, 0);  // the cached list of that login
  EXPECT_EQ(keyring_.reads_, 0);  // Codex keeps its login in auth.json
  ASSERT_EQ(plan.official_models_.kind_, CodexOfficialModels::Kind::ForLogin);
  EXPECT_EQ(plan.official_models_.identity_, "acct|sub:user-1");

  const CodexDirectWrite write = write_codex_direct(db, nullptr, t, plan, settings);
  EXPECT_EQ(write.expected_identity_, "acct|sub:user-1");
  ASSERT_TRUE(write.catalog_text_);
  const std::vector<std::string> files = switch_codex_direct(db, "enter", write, plan, mode::PendingTarget{}, settings);

  const sfs::path catalogue_path = tools::get_codex_config_dir() / "zq-varnel-model-catalog.json";
  ASSERT_TRUE(sfs::exists(catalogue_path));
  EXPECT_EQ(read_file(catalogue_path), *write.catalog_text_);
  const json::value catalogue = J(read_file(catalogue_path));
  EXPECT_EQ(slugs(catalogue), (std::vector<std::string>{"gpt-a", "gpt-b", "zqv-acme/m1"}));
  EXPECT_EQ(catalogue.at("models").as_array()[2].at("display_name"), "m1（Acme）");
  EXPECT_EQ(catalogue.at("models").as_array()[2].at("priority"), 3);
  EXPECT_NE(read_file(config).find("model_catalog_json = \"" + catalogue_path.string() + "\""), std::string::npos)
      << read_file(config);
  // The clients' catalogue generation is the file just written.
  const json::value history = J(read_file(paths::app_data_dir() / "codex-catalog-history.json"));
  EXPECT_EQ(history.as_array().back().at("fingerprint").as_string(), hashing::sha256_hex(*write.catalog_text_));
}

TEST_F(CodexStackCatalogue, WithoutAnOfficialListNothingIsPublished) {
  // No login: the plan falls back to no list at all (Codex's own list is unavailable here).
  const CodexWriteTarget t = routed_official();
  CodexDirectPlan plan = codex_direct_plan_for_provider(accounts, nullptr, t);
  codex_prepare_official_models(db, nullptr, t, plan, {}, keyring_);
  EXPECT_EQ(plan.official_models_.kind_, CodexOfficialModels::Kind::Unavailable);
  EXPECT_FALSE(write_codex_direct(db, nullptr, t, plan, {}).catalog_text_);

  // A direct write or a stack without other members asks for nothing.
  CodexWriteTarget direct;
  direct.provider_ = csw_official();
  CodexDirectPlan untouched;
  codex_prepare_official_models(db, nullptr, direct, untouched, {}, keyring_);
  EXPECT_EQ(untouched.official_models_.kind_, CodexOfficialModels::Kind::NotRequested);
}

TEST_F(CodexStackCatalogue, TheRewriteAfterAModelsUpdateWritesTheRoutedStackAgain) {
  write_file(auth, json::to_pretty(csw_login("user-1", "acct")));
  store_codex_official_models_entry(
      "acct|sub:user-1",
      {"0.50.0", std::nullopt, kNow, J(R"([{"slug":"gpt-a","base_instructions":"a","visibility":"list"}])").as_array()});
  database::ProviderTable(db).save_provider(model::AppType::Codex, csw_official());
  database::ProviderTable(db).save_provider(model::AppType::Codex, csw_third_party());
  set_codex_clients_rewriter([this] { rewrite_codex_clients(db); });
  const sfs::path catalogue_path = tools::get_codex_config_dir() / "zq-varnel-model-catalog.json";

  // Codex is not routed: the rewrite has nothing to do.
  set_codex_clients_rewrite_pending();
  refresh_codex_clients_after_models_update();
  EXPECT_FALSE(sfs::exists(catalogue_path));
  EXPECT_FALSE(codex_clients_rewrite_pending());

  write_file(paths::app_data_dir() / "live-state.json",
             R"({"version":1,"apps":{"codex":{"mode":"proxy","proxy_route":"codex-official",)"
             R"("stack":{"enabled":true,"members":["acme"],"keys":{"acme":"acme"}}}}})");
  set_codex_clients_rewrite_pending();
  refresh_codex_clients_after_models_update();
  set_codex_clients_rewriter(nullptr);
  EXPECT_FALSE(codex_clients_rewrite_pending());
  ASSERT_TRUE(sfs::exists(catalogue_path));
  EXPECT_EQ(slugs(J(read_file(catalogue_path))), (std::vector<std::string>{"gpt-a", "zqv-acme/m1"}));
  EXPECT_NE(read_file(config).find("openai_base_url = \"http://127.0.0.1:15721/v1\""), std::string::npos)
      << read_file(config);
  EXPECT_EQ(J(read_file(auth)), csw_login("user-1", "acct"));  // the signed-in login stays
}

TEST_F(CodexStackCatalogue, SubagentAndAutoReviewSettingsFollowTheCatalogue) {
  const CodexWriteTarget t = routed_official();
  CodexDirectPlan plan;
  plan.official_models_.kind_ = CodexOfficialModels::Kind::WithoutLogin;
  const json::value official = J(R"([{"slug":"gpt-a","base_instructions":"a","visibility":"list",
                                     "supported_reasoning_levels":[{"effort":"low"},{"effort":"high"}]},
                                    {"slug":"gpt-d","base_instructions":"d","visibility":"list","multi_agent_version":"disabled"}])");
  for (const auto& m : official.as_array()) plan.official_models_.models_.push_back(m);
  auto agents = [](const CodexDirectWrite& w) {
    std::vector<std::string> out;
    for (const auto& [path, value] : w.projection_.nested_entries)
      if (path.front() == "agents") out.push_back(path.back() + "=" + formats::toml_value_text(value));
    return out;
  };
  struct Case {
    const char* model;
    const char* effort;
    std::vector<std::string> agents;
  } cases[] = {
      {"gpt-a", "high", {"default_subagent_model=\"gpt-a\"", "default_subagent_reasoning_effort=\"high\""}},
      {"gpt-a", "ultra", {"default_subagent_model=\"gpt-a\""}},  // an effort the model does not offer
      {"gpt-d", "high", {}},                                       // multi-agent switched off for it
      {"gpt-z", "high", {}},                                       // not in the catalogue
  };
  for (const Case& c : cases) {
    CodexWriteSettings settings;
    settings.stack_classic_tools_ = false;  // entries keep their own multi_agent_version
    settings.stack_subagent_model_ = c.model;
    settings.stack_subagent_reasoning_effort_ = c.effort;
    settings.stack_auto_review_model_ = "gpt-d";
    const CodexDirectWrite write = write_codex_direct(db, nullptr, t, plan, settings);
    EXPECT_EQ(agents(write), c.agents) << c.model << " " << c.effort;
    const json::value catalogue = J(*write.catalog_text_);
    for (const auto& m : catalogue.at("models").as_array()) EXPECT_EQ(m.at("auto_review_model_override"), "gpt-d");
  }
}

TEST_F(CodexSwitch, AProvidersOwnCatalogueIsWrittenAndLeftInPlaceWhenTheNextHasNone) {
  model::Provider relay = csw_third_party();
  relay.settings_config_.as_object()["modelCatalog"] = J(R"({"models":[{"model":"m1","contextWindow":64000}]})");
  run(nullptr, relay);
  const sfs::path catalogue_path = tools::get_codex_config_dir() / "zq-varnel-model-catalog.json";
  ASSERT_TRUE(sfs::exists(catalogue_path));
  const json::value catalogue = J(read_file(catalogue_path));
  EXPECT_EQ(catalogue.at("models").as_array()[0].at("context_window"), 64000);
  EXPECT_NE(read_file(config).find("model_catalog_json"), std::string::npos);

  const std::string written = read_file(catalogue_path);
  run(&relay, csw_third_party());
  EXPECT_EQ(read_file(catalogue_path), written);
  EXPECT_EQ(read_file(config).find("model_catalog_json"), std::string::npos) << read_file(config);
}

}  // namespace
