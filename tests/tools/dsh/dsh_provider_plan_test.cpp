#include "tools/dsh/dsh_provider_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/dsh/dsh_config.h"
#include "tools/dsh/dsh_provider_entries.h"

namespace vellmar::tools {
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::write_file;

// "<key or kind>: <English text or text>" of the thrown AppError.
std::string plan_error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    if (e.kind() == AppError::Kind::Localized) return e.key() + ": " + e.en();
    return std::string(AppError::kind_name(e.kind())) + ": " + e.text();
  }
  return "<no error>";
}

class DshProviderPlan : public ::testing::Test {
 protected:
  sfs::path dsh() const { return home_ / ".dsh"; }
  sfs::path patch(const char* profile) const { return dsh() / "profiles" / profile / "cordis.patch.yml"; }
  sfs::path credentials() const { return dsh() / ".credentials.yaml"; }
  std::optional<formats::yaml::Value> entry_in(const char* profile, std::string_view id) const {
    return dsh_get_provider_entry(read_file(patch(profile)), id);
  }

  // A profile that held nothing, after "my-relay" was written into it.
  const std::string relay_profile_ =
      "- id: llm-pi-ai\n"
      "  config:\n"
      "    providers:\n"
      "      my-relay:\n"
      "        models:\n"
      "          - contextWindow: 1000\n"
      "            id: m1\n"
      "        api: openai-completions\n"
      "        displayName: My Relay\n"
      "        baseURL: \"https://relay.example/v1\"\n"
      "        apiKeyEnv: ZQ_VARNEL_DSH_MY_RELAY\n";

  testing::TempHome home_;
  testing::ScopedEnv dsh_home_{"DSH_HOME", nullptr};
  const json::value relay_ = json::parse(R"({
    "name": "My Relay", "api": "openai-completions",
    "options": {"baseURL": "https://relay.example/v1", "apiKey": "sk-relay"},
    "models": {"m1": {"limit": {"context": 1000}}}
  })");
};

TEST_F(DshProviderPlan, WritesCredentialsAndCreatesWebAndDesktop) {
  dsh_apply_provider_live("my-relay", relay_);

  EXPECT_EQ(read_file(credentials()), "version: 1\nrefs:\n  ZQ_VARNEL_DSH_MY_RELAY: sk-relay\nrecords: {}\n");
  EXPECT_EQ(read_file(patch("web")), relay_profile_);
  EXPECT_EQ(read_file(patch("desktop")), read_file(patch("web")));
  EXPECT_FALSE(sfs::exists(patch("headless")));
  EXPECT_FALSE(sfs::exists(sfs::path(patch("web").string() + ".lock")));
}

TEST_F(DshProviderPlan, KeepsUserBytesAndAddsTheHeadlessCredentialsPluginOnce) {
  const std::string web = "# my web profile\n- id: theme   # dark\n  config: {mode: dark}\n";
  write_file(patch("web"), web);
  write_file(patch("headless"), "- id: other\n");

  dsh_apply_provider_live("my-relay", relay_);
  EXPECT_EQ(read_file(patch("web")).rfind(web, 0), 0u) << read_file(patch("web"));
  EXPECT_EQ(read_file(patch("headless")), "- id: other\n" + relay_profile_ + "- id: credentials\n  disabled: false\n");
  EXPECT_EQ(read_file(patch("desktop")).find("credentials"), std::string::npos);
  EXPECT_TRUE(entry_in("desktop", "my-relay"));

  // A second write changes nothing: the plugin is not added twice and no file is rewritten.
  const std::string headless = read_file(patch("headless"));
  sfs::last_write_time(patch("headless"), sfs::last_write_time(patch("headless")) - std::chrono::hours(1));
  const auto before = sfs::last_write_time(patch("headless"));
  dsh_apply_provider_live("my-relay", relay_);
  EXPECT_EQ(read_file(patch("headless")), headless);
  EXPECT_EQ(sfs::last_write_time(patch("headless")), before);
}

TEST_F(DshProviderPlan, RefusalsWriteNothing) {
  const std::string held = "- id: llm-pi-ai\n  config:\n    providers:\n      my-relay: {displayName: R, api: x}\n";
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool new_provider;
    const char* error;
  };
  const std::string home_patch = path_display(dsh() / "cordis.patch.yml");
  const Case cases[] = {
      {"home override", [&] { write_file(dsh() / "cordis.patch.yml", "- id: llm-pi-ai\n  config: {providers: {}}\n"); },
       false,
       "dsh.providers_shadowed_by_home: Providers are overridden by the home-level patch; remove the llm-pi-ai config "
       "from that file first: "},
      {"home unreadable", [&] { write_file(dsh() / "cordis.patch.yml", "- [\n"); }, false,
       "Config: Invalid DeepSeek Harness profile YAML"},
      {"diverged", [&] {
         write_file(patch("web"), held);
         write_file(patch("desktop"), "- id: llm-pi-ai\n  config:\n    providers:\n      my-relay: {displayName: R, api: x, extra: 1}\n");
       },
       false,
       "dsh.provider_diverged: Provider 'my-relay' differs between the 'desktop' and 'web' profiles; ZQ Varnel only "
       "knows the 'web' copy, so writing would discard your changes in 'desktop'. Make them identical in DeepSeek "
       "Harness, or edit profiles/desktop/cordis.patch.yml directly."},
      {"taken in acp", [&] { write_file(patch("acp"), held); }, true,
       "dsh.provider_key_taken: Provider key 'my-relay' is already used by the 'acp' profile; choose another key, or "
       "remove it from that profile first."},
      {"unreadable profile", [&] { write_file(patch("desktop"), "- id: a\n  b: [\n"); }, false,
       "Config: Invalid DeepSeek Harness profile YAML"},
  };
  for (const Case& c : cases) {
    sfs::remove_all(dsh());
    c.setup();
    std::map<sfs::path, std::string> before;
    for (const auto& f : sfs::recursive_directory_iterator(dsh())) {
      if (f.is_regular_file()) before[f.path()] = read_file(f.path());
    }
    bool committed = false;
    std::string error = plan_error_of([&] { run_dsh_provider_plan("my-relay", &relay_, c.new_provider, [&] { committed = true; }); });
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << " -> " << error;
    EXPECT_FALSE(committed) << c.name;
    std::map<sfs::path, std::string> after;
    for (const auto& f : sfs::recursive_directory_iterator(dsh())) {
      if (f.is_regular_file()) after[f.path()] = read_file(f.path());
    }
    EXPECT_EQ(after, before) << c.name;
  }
  // The shadowing message names the home-level patch; an unreadable one is named too.
  sfs::remove_all(dsh());
  write_file(dsh() / "cordis.patch.yml", "- id: llm-pi-ai\n  config: {providers: {}}\n");
  EXPECT_NE(plan_error_of([&] { dsh_apply_provider_live("my-relay", relay_); }).find(home_patch), std::string::npos);
  write_file(dsh() / "cordis.patch.yml", "- [\n");
  EXPECT_NE(plan_error_of([&] { dsh_apply_provider_live("my-relay", relay_); }).find(home_patch), std::string::npos);
}

TEST_F(DshProviderPlan, HomePatchWithoutProviderConfigDoesNotShadow) {
  for (const char* home : {"", "  \n", "- id: llm-pi-ai\n  config: null\n", "- id: llm-pi-ai\n- id: x\n  config: {a: 1}\n"}) {
    sfs::remove_all(dsh());
    write_file(dsh() / "cordis.patch.yml", home);
    EXPECT_EQ(plan_error_of([&] { dsh_apply_provider_live("my-relay", relay_); }), "<no error>") << home;
    EXPECT_TRUE(entry_in("web", "my-relay")) << home;
  }
}

TEST_F(DshProviderPlan, ProviderMissingFromThePrimaryIsWrittenEverywhere) {
  write_file(patch("web"), "- id: x\n");
  write_file(patch("desktop"), "- id: llm-pi-ai\n  config:\n    providers:\n      my-relay: {stale: true}\n");
  dsh_apply_provider_live("my-relay", relay_);
  EXPECT_EQ(*entry_in("web", "my-relay"), *entry_in("desktop", "my-relay"));
}

TEST_F(DshProviderPlan, FailedCommitRestoresEveryFile) {
  const std::string web = "# mine\n- {id: a}\n";
  write_file(patch("web"), web);
  EXPECT_EQ(plan_error_of([&] {
              run_dsh_provider_plan("my-relay", &relay_, true, [&] {
                EXPECT_TRUE(entry_in("desktop", "my-relay"));
                EXPECT_TRUE(sfs::exists(credentials()));
                throw AppError::database("save failed");
              });
            }),
            "Database: save failed");
  EXPECT_EQ(read_file(patch("web")), web);
  EXPECT_FALSE(sfs::exists(patch("desktop")));
  EXPECT_FALSE(sfs::exists(credentials()));
}

TEST_F(DshProviderPlan, SaveAndDeleteChangeFilesAndRowTogether) {
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table(db);
  model::Provider provider;
  provider.id_ = "my-relay";
  provider.name_ = "My Relay";
  provider.settings_config_ = relay_;

  save_dsh_provider(db, provider, true);
  EXPECT_TRUE(table.load_provider_by_id("my-relay", model::AppType::Dsh));
  EXPECT_TRUE(entry_in("web", "my-relay"));
  // Adding the same id again is refused before anything changes.
  try {
    save_dsh_provider(db, provider, true);
    ADD_FAILURE() << "no refusal";
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "dsh.provider_key_taken");
    EXPECT_EQ(e.zh(), "供应商 key 'my-relay' 已经在 profile 'web' 里被占用；请改用一个新 key，或先在那个 profile 里移除它。");
  }

  write_file(patch("acp"), "- id: acp-only\n");
  delete_dsh_provider(db, "my-relay");
  EXPECT_FALSE(table.load_provider_by_id("my-relay", model::AppType::Dsh));
  EXPECT_FALSE(entry_in("web", "my-relay"));
  EXPECT_FALSE(entry_in("desktop", "my-relay"));
  EXPECT_EQ(read_file(patch("acp")), "- id: acp-only\n");

  // With no profile file at all, only the row goes.
  sfs::remove_all(dsh());
  table.save_provider(model::AppType::Dsh, provider);
  delete_dsh_provider(db, "my-relay");
  EXPECT_FALSE(table.load_provider_by_id("my-relay", model::AppType::Dsh));
  EXPECT_FALSE(sfs::exists(dsh() / "profiles"));
}

}  // namespace
}  // namespace vellmar::tools
