// The default Claude sign-in switched to an official card's account around the settings write, and put back
// when the write fails.
#include <gtest/gtest.h>

#include "accounts/claude_account_store.h"
#include "core/error.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "model/provider.h"
#include "mode/operation.h"
#include "services/direct/claude_official_login.h"
#include "services/direct/claude_official_reapply.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "tools/claude/claude_dirs.h"

namespace vellmar::services::direct {
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

bool logged(const testing::LogCapture& logs, std::string_view line) {
  const std::vector<std::string> lines = logs.all();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The account layer over real files: a login is a `.credentials.json` in a directory, the default login
// the one under <home>/.claude, and the signed-in identity the "oauthAccount" of <home>/.claude.json.
class FakeAccountSwitcher : public ClaudeAccountSwitcher {
 public:
  explicit FakeAccountSwitcher(ClaudeSwitchEnv env) : env_(std::move(env)) {}

  ClaudeAccountSwitchOutcome switch_account(const std::string& account, const sfs::path& dir,
                                            ClaudeAccountSwitchMode mode) override {
    if (fail_switch_to_ == account) throw AppError::message("switch refused");
    const std::optional<std::string> owner = signed_in();
    if (mode == ClaudeAccountSwitchMode::Refresh) {
      if (owner != account) return {ClaudeAccountSwitchOutcome::Kind::NotInstalled, {}, {}};
      write_file(env_.credentials_path(), read_file(dir / ".credentials.json"));
      return {};
    }
    if (owner == account) return {};
    ClaudeAccountSwitchOutcome out{ClaudeAccountSwitchOutcome::Kind::FromEmpty, {}, {}};
    const sfs::path current = env_.credentials_path();
    const std::string incoming = read_file(dir / ".credentials.json");
    if (owner) {
      out = {ClaudeAccountSwitchOutcome::Kind::Parked, *owner, park_dir_};
      write_file(park_dir_ / ".credentials.json", read_file(current));
    }
    write_file(current, incoming);
    set_signed_in(account);
    journal_ = ClaudeSwitchJournal{true, account, dir, owner};
    return out;
  }
  void sync_shared_layer(const sfs::path&) override {}
  void recover_switch() override {}
  std::optional<ClaudeSwitchJournal> read_switch_journal() override { return journal_; }
  void clear_switch_journal() override { journal_.reset(); }
  void with_switch_lock(const std::function<void()>& body) override { body(); }
  void with_claude_code_lock(bool, const std::function<void()>& body) override { body(); }
  void save_login_to_account_dir(const sfs::path& dir, const json::value& login, const json::value&) override {
    write_file(dir / ".credentials.json", json::to_compact(login));
  }
  void clear_global_account_identity() override { write_file(env_.home_ / ".claude.json", "{}"); }
  void record_refresh_expiry(const std::string& account, std::optional<std::int64_t> at) override {
    expiries_.emplace_back(account, at);
  }
  void delete_login_stash(const sfs::path& dir) override { sfs::remove_all(dir); }
  bool is_signed_in(const std::string& account) override { return signed_in() == account; }

  std::optional<std::string> signed_in() const {
    std::optional<std::string> text = fs_read(env_.home_ / ".claude.json");
    if (!text) return std::nullopt;
    const json::value v = json::parse(*text);
    const json::value* a = v.as_object().if_contains("oauthAccount");
    if (!a) return std::nullopt;
    return std::string(a->at("accountUuid").as_string()) + ":";
  }
  void set_signed_in(std::string_view account) {
    write_file(env_.home_ / ".claude.json",
               R"({"oauthAccount":{"accountUuid":")" + std::string(account.substr(0, account.find(':'))) + R"("}})");
  }
  static std::optional<std::string> fs_read(const sfs::path& p) {
    if (!sfs::exists(p)) return std::nullopt;
    return read_file(p);
  }

  ClaudeSwitchEnv env_;
  sfs::path park_dir_;
  std::string fail_switch_to_;
  std::optional<ClaudeSwitchJournal> journal_;
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> expiries_;
};

constexpr const char* kAccount = "u1:";
constexpr const char* kLogin = R"({"claudeAiOauth":{"refreshToken":"r1","refreshTokenExpiresAt":1800000000},"machineId":"m"})";

class ClaudeOfficialLoginSwitch : public ::testing::Test {
 protected:
  ClaudeOfficialLoginSwitch() {
    settings::reset_settings_store_for_tests();
    accounts::claude_account::StoreFile store;
    store.accounts_[kAccount] = {.local_id_ = std::string(32, 'a')};
    accounts::claude_account::save_claude_account_store(env_.data_dir_, store);
    sfs::create_directories(account_dir_);
    write_file(account_dir_ / ".credentials.json", kLogin);
    fake_->park_dir_ = env_.data_dir_ / "claude-login-stash" / "0123456789abcdef" / "config";
    database::ProviderTable(db_).save_provider(model::AppType::Claude, card_);
    write_file(settings_, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"old"}})");
  }
  ~ClaudeOfficialLoginSwitch() override { settings::reset_settings_store_for_tests(); }

  static model::Provider official_card() {
    model::Provider p{.id_ = "official", .name_ = "Claude", .settings_config_ = json::object(), .category_ = "official"};
    p.meta_.emplace();
    p.meta_->auth_binding_ = model::AuthBinding{model::AuthBindingSource::ManagedAccount, "claude_official", kAccount};
    return p;
  }
  std::vector<std::string> write(const model::Provider* card) {
    formats::JsonPatch patch;
    patch.remove.push_back({"env"});
    return login_.write_settings(db_, card, "official", patch, "switch");
  }
  std::optional<std::string> default_login() const { return FakeAccountSwitcher::fs_read(env_.credentials_path()); }

  TempHome home_;
  ClaudeSwitchEnv env_ = default_claude_switch_env();
  sfs::path account_dir_ = env_.data_dir_ / "claude-accounts" / std::string(32, 'a') / "config";
  std::shared_ptr<FakeAccountSwitcher> fake_ = std::make_shared<FakeAccountSwitcher>(env_);
  ClaudeOfficialLogin login_{fake_, env_, [] { return std::optional<std::string>(); }};
  database::Database db_ = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  model::Provider card_ = official_card();
  sfs::path settings_ = tools::get_claude_settings_path();
};

TEST_F(ClaudeOfficialLoginSwitch, AWrittenCardKeepsTheSwitchedLogin) {
  EXPECT_EQ(write(&card_).size(), 1u);
  EXPECT_EQ(J(*default_login()), J(kLogin));
  EXPECT_EQ(fake_->signed_in(), kAccount);
  EXPECT_EQ(J(read_file(settings_)), J("{}"));
  EXPECT_FALSE(fake_->journal_);  // final
  EXPECT_EQ(db_.load_current_provider_id("claude"), "official");

  // the account already is the default login: nothing to switch, the journal cleared after the write
  fake_->journal_ = ClaudeSwitchJournal{};
  EXPECT_TRUE(std::holds_alternative<ClaudeLoginSwitchNone>(login_.switch_login(card_)));
  write(&card_);
  EXPECT_FALSE(fake_->journal_);
}

TEST_F(ClaudeOfficialLoginSwitch, AFailedWriteFromAnEmptySlotReturnsTheLoginToTheAccount) {
  write_file(settings_, "{ not json");
  testing::LogCapture logs;
  EXPECT_THROW(write(&card_), AppError);
  EXPECT_EQ(read_file(settings_), "{ not json");
  // the login went back to the account's directory; the default slot keeps the machine's own member only
  EXPECT_EQ(J(read_file(account_dir_ / ".credentials.json")), J(kLogin));
  EXPECT_EQ(J(*default_login()), J(R"({"machineId":"m"})"));
  EXPECT_EQ(mode_of(env_.credentials_path()) & 0777, 0600u);
  EXPECT_EQ(fake_->signed_in(), std::nullopt);
  EXPECT_EQ(fake_->expiries_, (decltype(fake_->expiries_){{kAccount, 1'800'000'000'000}}));
  EXPECT_TRUE(logged(logs, "[ClaudeAccount] 已把登录移回账号目录，默认登录恢复为空"));
  EXPECT_FALSE(fake_->journal_);
}

TEST_F(ClaudeOfficialLoginSwitch, AFailedWriteAfterParkingSwitchesBackAndDropsTheStash) {
  write_file(env_.credentials_path(), R"({"claudeAiOauth":{"refreshToken":"mine"}})");
  fake_->set_signed_in("me:");
  write_file(settings_, "[]");

  EXPECT_THROW(write(&card_), AppError);
  EXPECT_EQ(J(*default_login()), J(R"({"claudeAiOauth":{"refreshToken":"mine"}})"));
  EXPECT_EQ(fake_->signed_in(), "me:");
  EXPECT_FALSE(sfs::exists(fake_->park_dir_));
  EXPECT_FALSE(fake_->journal_);
}

TEST_F(ClaudeOfficialLoginSwitch, AFailedSwitchBackKeepsTheJournalForTheNextStart) {
  write_file(env_.credentials_path(), R"({"claudeAiOauth":{"refreshToken":"mine"}})");
  fake_->set_signed_in("me:");
  fake_->fail_switch_to_ = "me:";
  write_file(settings_, "[]");
  testing::LogCapture logs;
  EXPECT_THROW(write(&card_), AppError);
  EXPECT_TRUE(logged(logs, "[ClaudeAccount] 切换失败后换回原来的登录也失败，启动时再试: switch refused"));
  ASSERT_TRUE(fake_->journal_);
  EXPECT_EQ(fake_->journal_->target_account_, kAccount);
}

// A write that failed after it began publishing is finished at the next load: the login stays switched.
TEST_F(ClaudeOfficialLoginSwitch, APublishedWriteKeepsTheLogin) {
  mode::set_live_operation_probe([](std::string_view point) {
    if (point == "after-publish") throw AppError::message("stopped");
  });
  testing::LogCapture logs;
  EXPECT_THROW(write(&card_), AppError);
  mode::set_live_operation_probe(nullptr);
  EXPECT_EQ(fake_->signed_in(), kAccount);
  EXPECT_EQ(J(*default_login()), J(kLogin));
  EXPECT_TRUE(logged(logs, "[ClaudeAccount] 配置写入会前滚补完，登录保持切换后的账号"));
}

TEST_F(ClaudeOfficialLoginSwitch, NoSwitchWithoutAnAccountOnThisComputer) {
  sfs::remove_all(account_dir_);
  testing::LogCapture logs;
  write(&card_);
  EXPECT_TRUE(logged(logs, "[ClaudeAccount] 卡片绑定的账号不在这台电脑上，不切换登录"));
  EXPECT_EQ(default_login(), std::nullopt);
  EXPECT_EQ(J(read_file(settings_)), J("{}"));

  // blocked, unbound or not official: no switch either
  ClaudeOfficialLogin blocked{fake_, env_, [] { return std::optional<std::string>("overrideDir"); }};
  sfs::create_directories(account_dir_);
  EXPECT_TRUE(std::holds_alternative<ClaudeLoginSwitchNone>(blocked.switch_login(card_)));
  model::Provider other = card_;
  other.category_ = "custom";
  EXPECT_TRUE(std::holds_alternative<ClaudeLoginSwitchNone>(login_.switch_login(other)));
  EXPECT_EQ(default_login(), std::nullopt);
}

// The program stopped after switching the login, before the card was updated.
TEST_F(ClaudeOfficialLoginSwitch, StartUpSwitchesBackUnlessTheCardOrTheSignInSaySo) {
  login_.switch_login(card_);
  ASSERT_TRUE(fake_->journal_);
  login_.complete_at_startup(db_);  // the current card is another one
  EXPECT_EQ(fake_->signed_in(), std::nullopt);
  EXPECT_EQ(J(read_file(account_dir_ / ".credentials.json")), J(kLogin));
  EXPECT_FALSE(fake_->journal_);

  // the switched account is no longer the signed-in one: left as it is
  login_.switch_login(card_);
  fake_->set_signed_in("someone:");
  login_.complete_at_startup(db_);
  EXPECT_FALSE(fake_->journal_);
  EXPECT_EQ(fake_->signed_in(), "someone:");

  // the card is current: the switch stays
  fake_->clear_global_account_identity();
  delete_claude_snapshot(env_);
  database::ProviderTable(db_).set_current_provider(model::AppType::Claude, "official");
  login_.switch_login(card_);
  login_.complete_at_startup(db_);
  EXPECT_FALSE(fake_->journal_);
  EXPECT_EQ(fake_->signed_in(), kAccount);
}

TEST_F(ClaudeOfficialLoginSwitch, AFreshSignInReplacesTheDefaultLoginOnlyWhenItIsInUse) {
  testing::LogCapture logs;
  login_.refresh_relogged_account(kAccount, account_dir_);  // not the default login
  EXPECT_EQ(default_login(), std::nullopt);
  EXPECT_FALSE(logged(logs, "[ClaudeAccount] 重新登录的账号正在使用，已换上新登录"));

  login_.switch_login(card_);
  write_file(account_dir_ / ".credentials.json", R"({"claudeAiOauth":{"refreshToken":"r2"}})");
  login_.refresh_relogged_account(kAccount, account_dir_);
  EXPECT_EQ(J(*default_login()), J(R"({"claudeAiOauth":{"refreshToken":"r2"}})"));
  EXPECT_TRUE(logged(logs, "[ClaudeAccount] 重新登录的账号正在使用，已换上新登录"));
  EXPECT_FALSE(fake_->journal_);

  fake_->fail_switch_to_ = kAccount;
  login_.refresh_relogged_account(kAccount, account_dir_);
  EXPECT_TRUE(logged(logs, "[ClaudeAccount] 重新登录后换上新登录失败: switch refused"));
}

TEST(ClaudeCredentialsFile, ReadRestoreAndExpiry) {
  TempHome home;
  const ClaudeSwitchEnv env = default_claude_switch_env();
  EXPECT_EQ(read_claude_snapshot(env), std::nullopt);
  write_file(env.credentials_path(), " \n\t");
  EXPECT_EQ(read_claude_snapshot(env), std::nullopt);
  write_file(env.credentials_path(), "{oops");
  EXPECT_EQ(error_of([&] { read_claude_snapshot(env); }).key(), "claude.snapshot.unreadable");

  // nothing but account members: the file goes
  restore_default_claude_login(env, J(R"({"claudeAiOauth":{},"organizationUuid":"o","cloudSessionsOauth":1})"));
  EXPECT_FALSE(sfs::exists(env.credentials_path()));
  delete_claude_snapshot(env);  // missing is fine

  const std::pair<const char*, std::optional<std::int64_t>> expiries[] = {
      {R"({"claudeAiOauth":{"refreshTokenExpiresAt":99999999999}})", 99'999'999'999'000},
      {R"({"claudeAiOauth":{"refreshTokenExpiresAt":100000000000}})", 100'000'000'000},
      {R"({"claudeAiOauth":{"refreshTokenExpiresAt":1700000000.9}})", 1'700'000'000'900},
      {R"({"claudeAiOauth":{"refreshTokenExpiresAt":1e300}})", INT64_MAX},
      {R"({"claudeAiOauth":{"refreshTokenExpiresAt":18446744073709551615}})", INT64_MAX},
      {R"({"claudeAiOauth":{"refreshTokenExpiresAt":"1"}})", std::nullopt},
      {R"({"claudeAiOauth":{}})", std::nullopt},
  };
  for (const auto& [login, ms] : expiries) EXPECT_EQ(claude_refresh_expiry_ms(J(login)), ms) << login;
}

TEST(ClaudeCredentialsFile, LoginStashDirectoryShape) {
  const sfs::path data = "/d";
  const std::pair<const char*, bool> cases[] = {
      {"/d/claude-login-stash/0123456789abcdef/config", true},
      {"/d/claude-login-stash/0123456789ABCDEF/config", false},
      {"/d/claude-login-stash/0123456789abcde/config", false},
      {"/d/claude-login-stash/0123456789abcdef", false},
      {"/d/claude-login-stash/0123456789abcdef/config/x", false},
      {"/e/claude-login-stash/0123456789abcdef/config", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(is_claude_login_stash_dir(data, path), ok) << path;
}

TEST(ClaudeOfficialReapply, WritesOnlyTheCurrentOfficialCard) {
  TempHome home;
  settings::reset_settings_store_for_tests();
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  const sfs::path settings = tools::get_claude_settings_path();
  database::ProviderTable(db).save_provider(
      model::AppType::Claude,
      model::Provider{.id_ = "key", .name_ = "K", .settings_config_ = J(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k"}})")});
  database::ProviderTable(db).save_provider(
      model::AppType::Claude, model::Provider{.id_ = "official", .name_ = "O", .settings_config_ = J(R"({"env":{}})"),
                                              .category_ = "official"});

  EXPECT_EQ(claude_official_login_command(db), std::nullopt);  // no current provider
  database::ProviderTable(db).set_current_provider(model::AppType::Claude, "key");
  EXPECT_EQ(claude_official_login_command(db), std::nullopt);
  EXPECT_FALSE(sfs::exists(settings));
  database::ProviderTable(db).set_current_provider(model::AppType::Claude, "official");
  // routed through the proxy: the proxy owns the settings
  bool changed = false;
  mode::apply_pending_target(paths::app_data_dir(), "claude",
                             mode::PendingTarget{.state_ = mode::ModeState{.mode_ = mode::Mode::Proxy}}, changed);
  EXPECT_EQ(claude_official_login_command(db), std::nullopt);
  EXPECT_FALSE(sfs::exists(settings));
  mode::apply_pending_target(paths::app_data_dir(), "claude",
                             mode::PendingTarget{.state_ = mode::ModeState{.mode_ = mode::Mode::Direct}}, changed);
  EXPECT_EQ(claude_official_login_command(db), std::nullopt);
  EXPECT_TRUE(sfs::exists(settings));
  write_file(settings, "[]");
  EXPECT_NE(claude_official_login_command(db), std::nullopt);  // the error as text
  settings::reset_settings_store_for_tests();
}

}  // namespace
}  // namespace vellmar::services::direct
