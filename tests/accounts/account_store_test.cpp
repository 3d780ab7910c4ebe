#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "core/error.h"
#include "platform/credentials.h"
#include "accounts/account_store.h"
#include "accounts/agy_account_store.h"
#include "accounts/claude_account_store.h"
#include "accounts/codebuddy_account_store.h"
#include "accounts/workbuddy_account_store.h"
#include "support/temp_home.h"

namespace vellmar::services {
using accounts::account_secret_target;

namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A process-wide memory credential store for one test.
class CredentialFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<platform::MemoryCredentialStore>();
    platform::set_credential_store(store_);
  }
  void TearDown() override { platform::set_credential_store(nullptr); }
  std::shared_ptr<platform::MemoryCredentialStore> store_;
  TempDir dir_;
};

class RefusingStore : public platform::CredentialStore {
 public:
  std::optional<std::string> read_bytes(std::string_view) override { return std::nullopt; }
  void write(std::string_view, std::string_view, std::string_view) override {
    throw platform::CredentialError("locked");
  }
  void remove(std::string_view) override {}
};

bool is_set_aside(const std::filesystem::path& dir, std::string_view name) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(std::string(name) + ".unreadable-")) return true;
  }
  return false;
}

TEST_F(CredentialFixture, ClaudeStoreRoundTripsInItsFixedForm) {
  write_file(dir_ / "claude_accounts.json",
             R"({"version":7,"Version":3,"accounts":{"b":{"localId":"b","addedAt":2,"extra":1},)"
             R"("a":{"localId":"a","email":null,"plan":"max","addedAt":1}}})");
  accounts::claude_account::StoreFile store = accounts::claude_account::load_claude_account_store(dir_.path());
  EXPECT_EQ(store.version_, 7u);
  ASSERT_EQ(store.accounts_.size(), 2u);
  EXPECT_FALSE(store.accounts_.at("a").email_);
  accounts::claude_account::save_claude_account_store(dir_.path(), store);
  const std::string expected =
      "{\n  \"version\": 1,\n  \"accounts\": {\n    \"a\": {\n      \"localId\": \"a\",\n      \"plan\": \"max\",\n"
      "      \"addedAt\": 1\n    },\n    \"b\": {\n      \"localId\": \"b\",\n      \"addedAt\": 2\n    }\n  }\n}";
  EXPECT_EQ(read_file(dir_ / "claude_accounts.json"), expected);
  EXPECT_EQ(std::filesystem::status(dir_ / "claude_accounts.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // a second round is byte-exact
  accounts::claude_account::save_claude_account_store(dir_.path(), accounts::claude_account::load_claude_account_store(dir_.path()));
  EXPECT_EQ(read_file(dir_ / "claude_accounts.json"), expected);
}

TEST_F(CredentialFixture, StoreDocumentsThatDecodeOrFail) {
  struct Case {
    const char* text;
    bool reads;
  };
  const Case cases[] = {
      {"{}", true},
      {"[]", true},
      {" {\"version\": 4294967295} \n", true},
      {"{\"version\": -1}", false},
      {"{\"version\": 1.5}", false},
      {"{\"version\": 4294967296}", false},
      {"{\"accounts\": null}", false},
      {"{\"accounts\": {}, \"accounts\": {}}", false},
      {"{} {}", false},
      {"{\"accounts\": {\"x\": {\"localId\": \"x\"}}}", false},                  // addedAt missing
      {"{\"accounts\": {\"x\": {\"localId\": \"x\", \"addedAt\": \"1\"}}}", false},
      {"{\"accounts\": {\"x\": [\"x\"]}}", false},                                // array form: 6 values needed
      {"{\"accounts\": {\"x\": [\"x\", null, null, null, null, 5]}}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    write_file(dir / "claude_accounts.json", c.text);
    accounts::claude_account::StoreFile store = accounts::claude_account::load_claude_account_store(dir.path());
    EXPECT_EQ(is_set_aside(dir.path(), "claude_accounts.json"), !c.reads);
    if (!c.reads) {
      EXPECT_EQ(store, accounts::claude_account::StoreFile{});
    }
  }
  // A missing file is the empty store, silently.
  EXPECT_EQ(accounts::claude_account::load_claude_account_store(dir_.path()), accounts::claude_account::StoreFile{});
}

TEST_F(CredentialFixture, AgyCredentialLivesInTheCredentialStore) {
  write_file(dir_ / "agy_accounts.json",
             R"({"accounts":{"u1":{"sub":"u1","credential":{"refresh":"r-secret","z":1,"a":2},)"
             R"("authenticated_at":-5}},"dismissed":["x","x"],"switch_incomplete":true})");
  accounts::agy_account::StoreFile store = accounts::agy_account::load_agy_account_store(dir_.path());
  ASSERT_TRUE(store.accounts_.at("u1").credential_.is_object());
  EXPECT_EQ(store.dismissed_, (std::vector<std::string>{"x", "x"}));
  accounts::agy_account::save_agy_account_store(dir_.path(), store);

  const std::string file = read_file(dir_ / "agy_accounts.json");
  EXPECT_EQ(file.find("r-secret"), std::string::npos);
  EXPECT_EQ(file,
            "{\n  \"version\": 1,\n  \"accounts\": {\n    \"u1\": {\n      \"sub\": \"u1\",\n      \"credential\": null,\n"
            "      \"authenticated_at\": -5,\n      \"requires_reauth\": false\n    }\n  },\n  \"dismissed\": [\n"
            "    \"x\",\n    \"x\"\n  ],\n  \"switch_incomplete\": true\n}");
  EXPECT_EQ(store_->read_bytes(account_secret_target("AgyAccount", "u1")), R"({"refresh":"r-secret","z":1,"a":2})");

  accounts::agy_account::StoreFile again = accounts::agy_account::load_agy_account_store(dir_.path());
  store.version_ = 1;
  EXPECT_EQ(again, store);  // the credential came back, key order kept

  // A dropped account's entry is removed with the next save.
  again.accounts_.clear();
  accounts::agy_account::save_agy_account_store(dir_.path(), again);
  EXPECT_FALSE(store_->read_bytes(account_secret_target("AgyAccount", "u1")));
}

TEST_F(CredentialFixture, RefusedCredentialWriteFailsTheSaveAndKeepsTheFile) {
  write_file(dir_ / "codebuddy_accounts.json", R"({"version":1,"accounts":{}})");
  accounts::codebuddy_account::StoreFile store;
  accounts::codebuddy_account::AccountData account;
  account.uid_ = "7";
  account.raw_ = "token-data";
  account.authenticated_at_ = 3;
  store.accounts_["7"] = account;
  platform::set_credential_store(std::make_shared<RefusingStore>());
  EXPECT_THROW(accounts::codebuddy_account::save_codebuddy_account_store(dir_.path(), store), AppError);
  EXPECT_EQ(read_file(dir_ / "codebuddy_accounts.json"), R"({"version":1,"accounts":{}})");

  platform::set_credential_store(store_);
  accounts::codebuddy_account::save_codebuddy_account_store(dir_.path(), store);
  EXPECT_EQ(read_file(dir_ / "codebuddy_accounts.json").find("token-data"), std::string::npos);
  EXPECT_EQ(accounts::codebuddy_account::load_codebuddy_account_store(dir_.path()).accounts_, store.accounts_);
}

TEST_F(CredentialFixture, CodebuddyRecordsReadByTheirSnakeCaseKeys) {
  write_file(dir_ / "codebuddy_accounts.json",
             R"({"accounts":{"a":{"uid":"a","refreshExpiresAt":5,"raw":"r","authenticatedAt":1}}})");
  accounts::codebuddy_account::load_codebuddy_account_store(dir_.path());
  EXPECT_TRUE(is_set_aside(dir_.path(), "codebuddy_accounts.json"));

  write_file(dir_ / "codebuddy_accounts.json", R"({"accounts":{"a":["a","d","n"]}})");
  accounts::codebuddy_account::load_codebuddy_account_store(dir_.path());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "codebuddy_accounts.json"));
}

TEST_F(CredentialFixture, WorkbuddyBundleAndDismissedSet) {
  write_file(dir_ / "workbuddy_accounts.json",
             R"({"accounts":{"w":{"id":"w","expires_at":null,"bundle":{"info":"aW5mbw==","observations":)"
             R"({"b":"Yg==","a":"YQ=="},"key":"k"},"added_at":1,"captured_at":2,"quota":{"total":10,)"
             R"("remaining":4,"used":6,"queriedAt":9}}},"dismissed":["b","a","b"]})");
  accounts::workbuddy_account::StoreFile store = accounts::workbuddy_account::load_workbuddy_account_store(dir_.path());
  EXPECT_EQ(store.dismissed_, (std::set<std::string>{"a", "b"}));
  EXPECT_FALSE(store.accounts_.at("w").bundle_.keyblob_);
  accounts::workbuddy_account::save_workbuddy_account_store(dir_.path(), store);
  EXPECT_EQ(read_file(dir_ / "workbuddy_accounts.json"),
            "{\n  \"version\": 1,\n  \"accounts\": {\n    \"w\": {\n      \"id\": \"w\",\n      \"bundle\": {\n"
            "        \"info\": \"\"\n      },\n      \"added_at\": 1,\n      \"captured_at\": 2,\n      \"quota\": {\n"
            "        \"isPaid\": false,\n        \"total\": 10.0,\n        \"remaining\": 4.0,\n        \"used\": 6.0,\n"
            "        \"queriedAt\": 9\n      }\n    }\n  },\n  \"dismissed\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  EXPECT_EQ(store_->read_bytes(account_secret_target("WorkBuddyAccount", "w")),
            R"({"info":"aW5mbw==","observations":{"a":"YQ==","b":"Yg=="}})");
  EXPECT_EQ(accounts::workbuddy_account::load_workbuddy_account_store(dir_.path()).accounts_, store.accounts_);

  // A null bundle fails the whole store.
  write_file(dir_ / "workbuddy_accounts.json", R"({"accounts":{"w":{"id":"w","bundle":null,"added_at":1,"captured_at":2}}})");
  EXPECT_TRUE(accounts::workbuddy_account::load_workbuddy_account_store(dir_.path()).accounts_.empty());
}

TEST_F(CredentialFixture, LoginStashKeepsEntriesOutOfTheFile) {
  write_file(dir_ / "codebuddy-login-stash.json", R"({"entries":[{"token":"t"},"x",3]})");
  accounts::codebuddy_account::StashFile stash = accounts::codebuddy_account::load_codebuddy_login_stash(dir_.path());
  ASSERT_EQ(stash.entries_.size(), 3u);
  accounts::codebuddy_account::save_codebuddy_login_stash(dir_.path(), stash);
  EXPECT_EQ(read_file(dir_ / "codebuddy-login-stash.json"), "{\n  \"entries\": []\n}");
  EXPECT_EQ(accounts::codebuddy_account::load_codebuddy_login_stash(dir_.path()), stash);

  write_file(dir_ / "codebuddy-login-stash.json", R"({"entries":null})");
  accounts::codebuddy_account::load_codebuddy_login_stash(dir_.path());
  EXPECT_TRUE(is_set_aside(dir_.path(), "codebuddy-login-stash.json"));
}

}  // namespace
}  // namespace vellmar::services
