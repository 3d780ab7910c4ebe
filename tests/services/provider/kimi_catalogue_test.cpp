#include "services/provider/kimi_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/json_file_adapter.h"
#include "tools/kimi/kimi_accounts.h"
#include "tools/kimi/kimi_config.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;
using vellmar::testing::read_file;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

// Two providers, three models, one of them naming no known provider.
const char* kimi_two_providers = R"(default_model = "b-main"

[providers.alpha]
type = "openai"
base_url = "https://alpha.example/v1"
api_key = "ka"

[providers.beta]
type = "anthropic"
base_url = "https://beta.example"
api_key = "kb"

[models.a-one]
provider = "alpha"
model = "a1"
max_context_size = 1000

[models.orphan]
provider = "gamma"
model = "o"
max_context_size = 1000

[models.b-main]
provider = "beta"
model = "b"
max_context_size = 2000
)";

json::value kimi_managed_settings(std::string_view key, std::string_view base_url = "https://api.example/v1") {
  json::object provider;
  provider["type"] = "kimi";
  provider["base_url"] = base_url;
  provider["oauth"] = json::object{{"storage", "file"}, {"key", key}};
  return json::object{{"provider", std::move(provider)}, {"models", json::object()}};
}

class KimiCatalogue : public ::testing::Test {
 protected:
  KimiCatalogue() { settings::reset_settings_store_for_tests(); }
  ~KimiCatalogue() override { settings::reset_settings_store_for_tests(); }

  TempHome home;
  ScopedEnv env{"KIMI_CODE_HOME", nullptr};
  sfs::path config = tools::get_kimi_config_path();
  sfs::path credentials = tools::kimi_code_home() / "credentials";
};

TEST_F(KimiCatalogue, EntriesHoldTheirOwnModelsOnly) {
  EXPECT_TRUE(read_kimi_provider_catalogue().empty());  // no file
  EXPECT_FALSE(kimi_has_provider("alpha"));
  EXPECT_EQ(kimi_current_provider_id(), std::nullopt);

  write_file(config, kimi_two_providers);
  json::object catalogue = read_kimi_provider_catalogue();
  EXPECT_EQ(json::to_compact(catalogue),
            R"({"alpha":{"provider":{"type":"openai","base_url":"https://alpha.example/v1","api_key":"ka"},)"
            R"("models":{"a-one":{"provider":"alpha","model":"a1","max_context_size":1000}}},)"
            R"("beta":{"provider":{"type":"anthropic","base_url":"https://beta.example","api_key":"kb"},)"
            R"("models":{"b-main":{"provider":"beta","model":"b","max_context_size":2000}}}})");
  EXPECT_TRUE(kimi_has_provider("beta"));
  EXPECT_FALSE(kimi_has_provider("gamma"));
  EXPECT_EQ(kimi_current_provider_id(), "beta");

  write_file(config, "providers = \"x\"\n");
  AppError e = error_of([] { read_kimi_provider_catalogue(); });
  EXPECT_EQ(e.kind(), AppError::Kind::Config);
  EXPECT_EQ(e.text(), "Kimi Code providers and models must be objects");
}

TEST_F(KimiCatalogue, DefaultProviderNeedsEveryLink) {
  struct Case {
    const char* config;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"default_model":"m","models":{"m":{"provider":"p"}},"providers":{"p":{}}})", "p"},
      {R"({"default_model":1,"models":{"m":{"provider":"p"}},"providers":{"p":{}}})", std::nullopt},
      {R"({"default_model":"x","models":{"m":{"provider":"p"}},"providers":{"p":{}}})", std::nullopt},
      {R"({"default_model":"m","models":{"m":"p"},"providers":{"p":{}}})", std::nullopt},
      {R"({"default_model":"m","models":{"m":{"provider":7}},"providers":{"p":{}}})", std::nullopt},
      {R"({"default_model":"m","models":{"m":{"provider":"q"}},"providers":{"p":{}}})", std::nullopt},
      {R"({"default_model":"m","models":{"m":{"provider":"p"}}})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kimi_default_provider_key(J(c.config).as_object()), c.expected) << c.config;
}

TEST_F(KimiCatalogue, DisplayNames) {
  struct Case {
    const char* id;
    std::optional<std::string> label;
    const char* expected;
  };
  const Case cases[] = {
      {"kimi-code-zqv-0123456789", std::string("  Ada "), "Kimi Official · Ada"},
      {"managed:kimi-code", std::string(" "), "Kimi Official"},
      {"Kimi 订阅 Pro", std::nullopt, "Kimi Official · Pro"},
      {"Kimi Subscription Team", std::nullopt, "Kimi Official · Team"},
      {"Kimi work", std::nullopt, "Kimi Official · work"},
      {"kimi-code-zqv-0123456789", std::nullopt, "Kimi Official (01234567)"},
      {"账号一二三四五六七八九", std::nullopt, "Kimi Official (账号一二三四五六)"},
      {"short", std::nullopt, "Kimi Official (short)"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::kimi_account_display_name(c.id, c.label), c.expected) << c.id;
}

TEST_F(KimiCatalogue, PresentationOfListedProviders) {
  model::Provider managed;
  managed.id_ = "kimi-code-zqv-abcdef123456";
  managed.name_ = managed.id_;
  managed.settings_config_ = kimi_managed_settings("oauth/kimi-code-zqv-abcdef123456");
  apply_kimi_account_presentation(managed, std::nullopt);
  EXPECT_EQ(managed.name_, "Kimi Official (abcdef12)");
  EXPECT_EQ(managed.category_, "official");
  EXPECT_EQ(managed.icon_, "kimi");
  EXPECT_EQ(managed.website_url_, std::string(tools::kimi_mainland_site_url));

  // A custom name, icon and site stay; the label only renames "Kimi Official..." names.
  managed.name_ = "My Kimi";
  managed.icon_ = "custom";
  managed.website_url_ = "https://intranet.example/kimi";
  apply_kimi_account_presentation(managed, std::string("Ada"));
  EXPECT_EQ(managed.name_, "My Kimi");
  EXPECT_EQ(managed.icon_, "custom");
  EXPECT_EQ(managed.website_url_, "https://intranet.example/kimi");
  managed.name_ = "Kimi Official (abcdef12)";
  apply_kimi_account_presentation(managed, std::string("Ada"));
  EXPECT_EQ(managed.name_, "Kimi Official · Ada");

  // The vendor's mainland site on an international account becomes the international site.
  model::Provider global;
  global.id_ = "g";
  global.name_ = "  ";
  global.website_url_ = std::string(tools::kimi_mainland_site_url);
  global.settings_config_ =
      kimi_managed_settings("g", "https://" + std::string(tools::kimi_international_api_host) + "/coding/v1");
  apply_kimi_account_presentation(global, std::nullopt);
  EXPECT_EQ(global.website_url_, std::string(tools::kimi_international_site_url));
  EXPECT_EQ(global.name_, "Kimi Official (g)");

  // Not a managed account: an "official" category goes, nothing else changes.
  model::Provider plain;
  plain.id_ = "relay";
  plain.name_ = "relay";
  plain.category_ = "official";
  plain.settings_config_ = J(R"({"provider":{"type":"kimi","oauth":{"key":"  "}}})");
  apply_kimi_account_presentation(plain, std::string("Ada"));
  EXPECT_EQ(plain.category_, std::nullopt);
  EXPECT_EQ(plain.name_, "relay");
  EXPECT_EQ(plain.icon_, std::nullopt);
  plain.category_ = "custom";
  apply_kimi_account_presentation(plain, std::nullopt);
  EXPECT_EQ(plain.category_, "custom");
}

TEST_F(KimiCatalogue, SignInCheckBeforeASwitch) {
  EXPECT_NO_THROW(ensure_kimi_account_signed_in(J(R"({"provider":{"type":"openai"}})")));
  json::value settings = kimi_managed_settings("oauth/kimi-code-zqv-a1");
  struct Case {
    std::optional<std::string> file;  // none: no file
    bool passes;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"not json", false},
      {R"({"access_token":""})", false},
      {R"({"refresh_token":7})", false},
      {R"({"access_token":"a"})", true},
      {R"({"access_token":"","refresh_token":"r"})", true},
  };
  for (const Case& c : cases) {
    sfs::remove(credentials / "kimi-code-zqv-a1.json");
    if (c.file) write_file(credentials / "kimi-code-zqv-a1.json", *c.file);
    if (c.passes) {
      EXPECT_NO_THROW(ensure_kimi_account_signed_in(settings)) << c.file.value_or("<none>");
    } else {
      AppError e = error_of([&] { ensure_kimi_account_signed_in(settings); });
      EXPECT_EQ(e.key(), "kimi.account.not_signed_in");
      EXPECT_EQ(e.zh(), "这个 Kimi 账号没有在本机登录，请到授权中心登录后再切换");
      EXPECT_EQ(e.en(), "This Kimi account is not signed in on this computer; sign in from the Authorization Center first");
    }
  }
  // References that cannot name a usable file fail the same way.
  for (const char* oauth : {R"({"storage":"keyring","key":"kimi-code-zqv-a1"})", R"({"key":"../kimi-code-zqv-a1"})",
                            R"({"key":"oauth/.hidden"})"}) {
    json::value bad = settings;
    bad.as_object()["provider"].as_object()["oauth"] = J(oauth);
    EXPECT_EQ(error_of([&] { ensure_kimi_account_signed_in(bad); }).key(), "kimi.account.not_signed_in") << oauth;
  }
}

TEST_F(KimiCatalogue, CredentialRemovalDeletesOnlyOurFilesInsideTheKimiHome) {
  sfs::path store = tools::kimi_accounts_path();
  write_file(store, R"({"version":3,"accounts":{"p1":{"user_id":"u1","nickname":"Ada"},"p2":{"user_id":"u2"}},"dismissed":["u9"]})");
  EXPECT_EQ(kimi_account_labels(), (std::map<std::string, std::string>{{"p1", "Ada"}}));

  write_file(credentials / "kimi-code-zqv-p1.json", R"({"access_token":"a"})");
  EXPECT_EQ(remove_kimi_managed_credentials("p1", kimi_managed_settings("oauth/kimi-code-zqv-p1")), std::nullopt);
  EXPECT_FALSE(sfs::exists(credentials / "kimi-code-zqv-p1.json"));
  EXPECT_EQ(json::to_compact(J(read_file(store))),
            R"({"version":3,"accounts":{"p2":{"user_id":"u2"}},"dismissed":["u9"]})");

  // The user's own login file is left alone; the account entry still goes.
  write_file(credentials / "kimi-code.json", R"({"access_token":"a"})");
  EXPECT_EQ(remove_kimi_managed_credentials("p2", kimi_managed_settings("kimi-code")), std::nullopt);
  EXPECT_TRUE(sfs::exists(credentials / "kimi-code.json"));
  EXPECT_EQ(json::to_compact(J(read_file(store))), R"({"version":3,"accounts":{},"dismissed":["u9"]})");

  // A missing file of ours is no failure; a reference that does not resolve is returned as text.
  EXPECT_EQ(remove_kimi_managed_credentials("p3", kimi_managed_settings("kimi-code-zqv-gone")), std::nullopt);
  EXPECT_EQ(remove_kimi_managed_credentials("p3", kimi_managed_settings("kimi-code-zqv/../x")),
            "Invalid Kimi OAuth credential name");
  // Not a managed provider: nothing at all.
  EXPECT_EQ(remove_kimi_managed_credentials("p3", J(R"({"provider":{"type":"openai"}})")), std::nullopt);
}

TEST_F(KimiCatalogue, CredentialsFolderLeadingOutOfTheHomeIsNotCleaned) {
  sfs::path outside = home / "elsewhere";
  write_file(outside / "kimi-code-zqv-p1.json", R"({"access_token":"a"})");
  sfs::create_directories(tools::kimi_code_home());
  sfs::create_directory_symlink(outside, credentials);
  EXPECT_EQ(remove_kimi_managed_credentials("p1", kimi_managed_settings("kimi-code-zqv-p1")), std::nullopt);
  EXPECT_TRUE(sfs::exists(outside / "kimi-code-zqv-p1.json"));
}

TEST_F(KimiCatalogue, DeleteTakesTheProviderOutOfFileAndDatabase) {
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table(db);
  write_file(config, kimi_two_providers);
  for (std::string id : {"alpha", "beta"}) {
    model::Provider p;
    p.id_ = id;
    p.name_ = id;
    p.settings_config_ = read_kimi_provider_catalogue().at(id);
    table.save_provider(AppType::Kimi, p);
  }
  // A refused row delete puts the file back.
  std::string before = read_file(config);
  database::exec(db.lock_conn(), "CREATE TRIGGER keep_rows BEFORE DELETE ON providers BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  EXPECT_EQ(error_of([&] { delete_kimi_provider(db, "alpha"); }).kind(), AppError::Kind::Database);
  EXPECT_EQ(read_file(config), before);
  EXPECT_TRUE(table.get_provider_by_id("alpha", AppType::Kimi));
  database::exec(db.lock_conn(), "DROP TRIGGER keep_rows;");

  delete_kimi_provider(db, "alpha");
  EXPECT_FALSE(kimi_has_provider("alpha"));
  EXPECT_FALSE(table.get_provider_by_id("alpha", AppType::Kimi));
  std::string text = read_file(config);
  EXPECT_EQ(text.find("a-one"), std::string::npos);
  EXPECT_NE(text.find("[models.orphan]"), std::string::npos);

  // The default model's provider is refused before anything changes.
  AppError e = error_of([&] { delete_kimi_provider(db, "beta"); });
  EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput);
  EXPECT_EQ(read_file(config), text);
  EXPECT_TRUE(table.get_provider_by_id("beta", AppType::Kimi));
}

}  // namespace
