#include "services/direct/grokbuild_login.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/database.h"
#include "model/provider.h"
#include "services/direct/grokbuild_live.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "tools/grokbuild/grokbuild_dirs.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::direct;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

constexpr std::string_view gls_restore_warning = "还原 Grok CLI 原来的登录失败，登录保持现状: ";

// The auth centre: fresh credentials for any target, or what the test sets; can fail or crash.
class FakeXaiManager : public XaiLoginManager {
 public:
  struct Call {
    std::optional<tools::GrokLoginIdentity> current;
    std::optional<std::string> target;
  };
  std::vector<Call> calls_;
  bool answer_none_for_restore_ = true;
  std::optional<AppError> fail_;
  bool crash_ = false;

  std::optional<tools::GrokLoginCredentials> switch_grok_login(const std::optional<tools::GrokLoginIdentity>& current,
                                                               const std::optional<std::string>& target) override {
    calls_.push_back({current, target});
    if (crash_) throw std::runtime_error("boom");
    if (fail_) throw *fail_;
    if (!target || answer_none_for_restore_ && !target->starts_with("acct")) return std::nullopt;
    return J(R"({"user_id": ")" + *target + R"(", "email": "e@x", "key": "k-)" + *target +
             R"(", "refresh_token": "r-)" + *target + R"("})")
        .get_object();
  }
};

model::Provider gls_provider(std::string id, std::optional<std::string> bound, bool official = true) {
  model::Provider p;
  p.id_ = std::move(id);
  p.name_ = p.id_;
  if (official) {
    p.category_ = "official";
    p.settings_config_ = json::object();
  } else {
    p.settings_config_ = J(R"({"config": "[models]\ndefault = \"m\"\n\n[model.m]\nmodel = \"grok-x\"\nbase_url = \"https://g.example\"\nname = \"M\"\napi_key = \"k\"\napi_backend = \"openai\"\ncontext_window = 1000\n"})");
  }
  if (bound) {
    model::ProviderMeta meta;
    meta.auth_binding_ = model::AuthBinding{model::AuthBindingSource::ManagedAccount, "xai_oauth", std::move(bound)};
    p.meta_ = std::move(meta);
  }
  return p;
}

class GrokLoginSwitch : public ::testing::Test {
 protected:
  // Prepares and writes `target` as an "apply" (the providers are not in the database).
  std::optional<PreparedGrokLogin> switch_to(const model::Provider& target) {
    std::optional<PreparedGrokLogin> prepared = prepare_grok_login(manager, target);
    grokbuild_apply_provider_live(db, nullptr, target, std::nullopt, prepared);
    return prepared;
  }
  json::value auth_entry() const {
    return json::parse(read_file(auth_path)).at(tools::grok_login_entry_key());
  }

  TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  std::shared_ptr<FakeXaiManager> manager = std::make_shared<FakeXaiManager>();
  const sfs::path auth_path = grok_auth_json_path();
  const sfs::path stash_path = grok_login_stash_path();
};

TEST_F(GrokLoginSwitch, FirstBoundSwitchWithoutASignInStashesNothingAndSwitchingBackDeletesBothFiles) {
  switch_to(gls_provider("official-a", "acct-1"));
  EXPECT_EQ(read_file(stash_path),
            "{\n  \"version\": 1,\n  \"user_id\": null,\n  \"entry\": null,\n  \"file_existed\": false\n}\n");
  EXPECT_EQ(auth_entry().at("key"), J(R"("k-acct-1")"));
  EXPECT_EQ(mode_of(auth_path), 0600u);
  ASSERT_EQ(manager->calls_.size(), 1u);
  EXPECT_EQ(manager->calls_[0].current, std::nullopt);
  EXPECT_EQ(manager->calls_[0].target, "acct-1");

  // A second bound account keeps the first stash: it still holds the sign-in from before.
  const std::string first_stash = read_file(stash_path);
  switch_to(gls_provider("official-b", "acct-2"));
  EXPECT_EQ(read_file(stash_path), first_stash);
  EXPECT_EQ(auth_entry().at("user_id"), J(R"("acct-2")"));
  EXPECT_EQ(manager->calls_.back().current->user_id_, "acct-1");

  // Back to the tool's own sign-in: there was none, so auth.json goes, and the stash with it.
  switch_to(gls_provider("official", std::nullopt));
  EXPECT_FALSE(sfs::exists(auth_path));
  EXPECT_FALSE(sfs::exists(stash_path));
  EXPECT_EQ(manager->calls_.back().target, std::nullopt);
}

TEST_F(GrokLoginSwitch, TheUsersOwnSignInIsStashedWithoutCredentialsAndPutBack) {
  const std::string key = json::quote(tools::grok_login_entry_key());
  write_file(auth_path, "{\"keep\": 1, " + key +
                            ": {\"user_id\": \"mine\", \"email\": \"me@x\", \"key\": \"my-key\", \"refresh_token\": "
                            "\"my-refresh\", \"team_id\": \"t\"}}");
  switch_to(gls_provider("official-a", "acct-1"));
  const std::string stash = read_file(stash_path);
  EXPECT_EQ(stash.find("my-"), std::string::npos) << stash;
  EXPECT_EQ(J(stash).at("user_id"), J(R"("mine")"));
  EXPECT_EQ(manager->calls_.back().current, (tools::GrokLoginIdentity{"mine", "me@x", "my-refresh"}));

  // The auth centre hands fresh credentials for the stashed user; the stashed members are the base.
  manager->answer_none_for_restore_ = false;
  switch_to(gls_provider("official", std::nullopt));
  EXPECT_EQ(manager->calls_.back().target, "mine");
  EXPECT_EQ(auth_entry(), J(R"({"user_id": "mine", "email": "e@x", "team_id": "t", "key": "k-mine", "refresh_token": "r-mine"})"));
  EXPECT_EQ(J(read_file(auth_path)).at("keep"), J("1"));
  EXPECT_FALSE(sfs::exists(stash_path));
}

TEST_F(GrokLoginSwitch, NothingIsPreparedWhenTheSignInIsAlreadyRight) {
  // An API provider does not touch the sign-in.
  EXPECT_EQ(prepare_grok_login(manager, gls_provider("api", "acct-1", false)), std::nullopt);
  // No stash: nothing to restore.
  EXPECT_EQ(prepare_grok_login(manager, gls_provider("official", std::nullopt)), std::nullopt);

  write_file(auth_path, "{" + json::quote(tools::grok_login_entry_key()) + ": {\"user_id\": \"acct-1\"}}");
  EXPECT_EQ(prepare_grok_login(manager, gls_provider("official-a", " acct-1 ")), std::nullopt);
  EXPECT_TRUE(manager->calls_.empty());
  EXPECT_FALSE(sfs::exists(stash_path));

  // The tool already shows the stashed user: only the stash goes.
  write_file(stash_path, R"({"version": 1, "user_id": "acct-1", "entry": {"user_id": "acct-1"}, "file_existed": true})");
  std::optional<PreparedGrokLogin> restore = prepare_grok_login(manager, gls_provider("official", std::nullopt));
  ASSERT_TRUE(restore);
  EXPECT_FALSE(restore->auth_);
  ASSERT_TRUE(restore->stash_);
  EXPECT_EQ(restore->stash_->bytes_, std::nullopt);
  EXPECT_TRUE(manager->calls_.empty());
}

TEST_F(GrokLoginSwitch, BoundSwitchFailuresAreThrownBeforeAnythingIsWritten) {
  write_file(stash_path, "{broken");
  const std::string text = error_display([&] { prepare_grok_login(manager, gls_provider("official-a", "acct-1")); });
  EXPECT_EQ(text.rfind("Grok 登录暂存 " + path_display(stash_path) + " 无法解析: ", 0), 0u) << text;
  sfs::remove(stash_path);

  manager->fail_ = AppError::localized("grokbuild.login.refresh_unavailable", "zh", "en");
  EXPECT_EQ(error_of([&] { prepare_grok_login(manager, gls_provider("official-a", "acct-1")); }).key(),
            "grokbuild.login.refresh_unavailable");
  manager->fail_.reset();
  manager->crash_ = true;
  EXPECT_EQ(error_display([&] { prepare_grok_login(manager, gls_provider("official-a", "acct-1")); }),
            "Grok 登录准备线程异常退出");
  EXPECT_FALSE(sfs::exists(stash_path));
  EXPECT_FALSE(sfs::exists(auth_path));
}

TEST_F(GrokLoginSwitch, AFailedRestoreOnlyWarnsAndLeavesBothFiles) {
  const std::string stash = R"({"version": 1, "user_id": "mine", "entry": null, "file_existed": true})";
  write_file(stash_path, stash);
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"unparsable stash", [&] { write_file(stash_path, "{broken"); }},
      {"unparsable auth.json", [&] { write_file(auth_path, "{broken"); }},
      {"auth centre failure", [&] { manager->fail_ = AppError::message("down"); }},
      {"worker crash", [&] { manager->crash_ = true; }},
  };
  for (const Case& c : cases) {
    write_file(stash_path, stash);
    sfs::remove(auth_path);
    manager->fail_.reset();
    manager->crash_ = false;
    c.arrange();
    const std::string stash_before = read_file(stash_path);
    LogCapture log;
    EXPECT_EQ(prepare_grok_login(manager, gls_provider("official", std::nullopt)), std::nullopt) << c.what;
    EXPECT_TRUE(log.has_warning_containing(gls_restore_warning)) << c.what;
    EXPECT_EQ(read_file(stash_path), stash_before) << c.what;
  }
}

TEST_F(GrokLoginSwitch, ASignInChangedAfterPreparingIsNotOverwritten) {
  std::optional<PreparedGrokLogin> prepared = prepare_grok_login(manager, gls_provider("official-a", "acct-1"));
  const std::string theirs = "{" + json::quote(tools::grok_login_entry_key()) + ": {\"user_id\": \"late\"}}";
  write_file(auth_path, theirs);
  EXPECT_THROW(grokbuild_apply_provider_live(db, nullptr, gls_provider("official-a", "acct-1"), std::nullopt, prepared),
               AppError);
  EXPECT_EQ(read_file(auth_path), theirs);
  EXPECT_FALSE(sfs::exists(stash_path));
}

}  // namespace
