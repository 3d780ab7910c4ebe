#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "core/error.h"
#include "core/json.h"
#include "settings/tool_dirs.h"
#include "platform/credentials.h"
#include "settings/settings_store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace sfs = std::filesystem;
namespace json = vellmar::json;
namespace platform = vellmar::platform;
using namespace vellmar::settings;
using vellmar::AppError;
using vellmar::model::AppType;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

namespace {

constexpr const char* webdav_password_entry = "vellmar/settings/webdavSync/password";
constexpr const char* webdav_key_entry = "vellmar/settings/webdavSync/encryptionKey";
constexpr const char* s3_secret_entry = "vellmar/settings/s3Sync/secretAccessKey";
constexpr const char* s3_key_entry = "vellmar/settings/s3Sync/encryptionKey";

// A credential store that can be read but refuses every change, like a locked keyring.
class ReadOnlyCredentials : public platform::CredentialStore {
 public:
  std::optional<std::string> read_bytes(std::string_view) override { return std::nullopt; }
  void write(std::string_view, std::string_view, std::string_view) override {
    throw platform::CredentialError("keyring is locked");
  }
  void remove(std::string_view) override { throw platform::CredentialError("keyring is locked"); }
};

// A working store whose reads can be made to fail, like a keyring that is locked for a moment.
class FlakyCredentials : public platform::MemoryCredentialStore {
 public:
  bool fail_reads = false;
  std::optional<std::string> read_bytes(std::string_view target) override {
    if (fail_reads) throw platform::CredentialError("keyring is locked");
    return MemoryCredentialStore::read_bytes(target);
  }
};

mode_t mode_bits_of(const sfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings_store_for_tests();
    platform::set_credential_store(creds_);
  }
  void TearDown() override {
    reset_settings_store_for_tests();
    platform::set_credential_store(nullptr);
  }

  sfs::path dir() const { return home_ / ".vellmar"; }
  sfs::path file() const { return dir() / "settings.json"; }
  void write_settings(std::string_view text) { write_file(file(), text); }

  // The backup copies beside settings.json: "settings.json.broken-YYYYMMDD-HHMMSS.bak".
  std::vector<sfs::path> backups() const {
    std::vector<sfs::path> out;
    if (!sfs::exists(dir())) return out;
    for (const auto& e : sfs::directory_iterator(dir())) {
      std::string n = e.path().filename().string();
      if (n.rfind("settings.json.broken-", 0) != 0 || n.size() != 21 + 15 + 4) continue;
      std::string stamp = n.substr(21, 15);
      if (stamp[8] != '-' || n.substr(36) != ".bak") continue;
      out.push_back(e.path());
    }
    return out;
  }

  std::string stored(const char* entry) { return creds_->read_bytes(entry).value_or(""); }

  TempHome home_;
  std::shared_ptr<platform::MemoryCredentialStore> creds_ = std::make_shared<platform::MemoryCredentialStore>();
};

// The text of the default record as loaded: the 26 always-written members plus the marker of the
// one-time quota-protection switch-on.
const std::string loaded_default_compact =
    R"({"showInTray":true,"minimizeToTrayOnClose":true,"useAppWindowControls":false,)"
    R"("enableClaudePluginIntegration":false,"copilotVscode":{"enabled":false,"targets":[]},)"
    R"("skipClaudeOnboarding":false,"launchOnStartup":false,"silentStartup":false,"lightweightMode":false,)"
    R"("enableLocalProxy":false,"enableStackMode":false,"sessionAutoSyncEnabled":true,)"
    R"("sessionContentSearchEnabled":false,"enableFailoverToggle":false,"showProfileSwitcher":false,)"
    R"("showProviderSearch":true,"checkToolUpdatesOnStartup":false,"autoUpdateEnabled":false,)"
    R"("nativeTrayMenu":false,"preserveCodexOfficialAuthOnSwitch":false,)"
    R"("codexQuotaProtection":{"enabled":true,"fiveHourThreshold":95,"weeklyThreshold":98},)"
    R"("codexProxyWithoutOfficialLogin":false,"unifyCodexSessionHistory":false,"codexStackClassicTools":true,)"
    R"("skillSyncMethod":"auto","skillStorageLocation":"zq_varnel",)"
    R"("localMigrations":{"codexQuotaProtectionDefaultOnV1":true}})";

}  // namespace

TEST_F(SettingsStore, FreshHomeLoadsDefaultsAndWritesNothingUntilTheFirstSave) {
  LogCapture logs;
  AppSettings s = current_settings();
  EXPECT_EQ(settings_to_compact_text(s), loaded_default_compact);
  EXPECT_FALSE(sfs::exists(dir()));
  EXPECT_TRUE(logs.warnings().empty());

  update_settings(s);
  ASSERT_TRUE(sfs::exists(file()));
  EXPECT_EQ(read_file(file()), json::to_pretty(json::parse(loaded_default_compact)));
  EXPECT_EQ(mode_bits_of(file()), 0600u);
  EXPECT_EQ(mode_bits_of(dir()), 0700u);
  EXPECT_TRUE(backups().empty());
}

TEST_F(SettingsStore, FilesThatAreNoObjectGiveDefaultsAndOneBackup) {
  // Any array is a broken file, also one the record reader could take field by field.
  for (const char* text : {"", "null", "\"x\"", "[1]", "{\"showInTray\": tru", "[]", "[false]", "[false, false]",
                           " [ ] "}) {
    SCOPED_TRACE(text);
    reset_settings_store_for_tests();
    sfs::remove_all(dir());
    write_settings(text);
    LogCapture logs;
    EXPECT_EQ(settings_to_compact_text(current_settings()), loaded_default_compact);
    EXPECT_TRUE(logs.has_warning_containing("设置文件不是合法的 JSON 对象，本次使用默认设置: "));
    auto b = backups();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(read_file(b[0]), text);
    EXPECT_EQ(mode_bits_of(b[0]), 0600u);
    EXPECT_TRUE(logs.has_warning_containing("设置文件未能完整读取，原文件已备份到 "));
    EXPECT_EQ(read_file(file()), text) << "the load never rewrites the file";
  }
}

TEST_F(SettingsStore, DamagedFileKeepsTheMembersThatDecode) {
  const std::string text = R"({"showInTray": false, "language": 5, "webdavSync": {"baseUrl": 1}, "appOrder": ["kimi"]})";
  write_settings(text);
  LogCapture logs;
  AppSettings s = current_settings();
  EXPECT_FALSE(s.show_in_tray_);
  EXPECT_FALSE(s.language_);
  EXPECT_FALSE(s.webdav_sync_) << "the unit of salvage is a top-level member";
  EXPECT_EQ(s.app_order_, std::vector<std::string>{"kimi"});
  EXPECT_TRUE(logs.has_warning_containing(R"(设置文件有无效字段，已丢弃 ["language", "webdavSync"]，其余设置照常读取: )"));
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(read_file(file()), text);

  // reading it again (a reload) makes no second backup within the same second, and the save rewrites
  update_settings(s);
  std::string saved = read_file(file());
  EXPECT_EQ(saved.find("language"), std::string::npos);
  EXPECT_NE(saved.find("\"showInTray\": false"), std::string::npos);
}

TEST_F(SettingsStore, RepeatedKeysAndEncodingFlawsAreReadAndBackedUp) {
  {
    write_settings(R"({"showInTray": false, "showInTray": true, "skillSyncMethod": "copy"})");
    LogCapture logs;
    AppSettings s = current_settings();
    EXPECT_TRUE(s.show_in_tray_) << "the last occurrence counts in the salvage";
    EXPECT_EQ(s.skill_sync_method_, SyncMethod::Copy);
    EXPECT_TRUE(logs.has_warning_containing("设置文件有无效字段，已丢弃 []，其余设置照常读取: duplicate field `showInTray`"));
    EXPECT_EQ(backups().size(), 1u);
  }
  {
    reset_settings_store_for_tests();
    sfs::remove_all(dir());
    write_settings("\xEF\xBB\xBF{\"language\": \"de\"}");
    EXPECT_EQ(current_settings().language_, "de");
    EXPECT_TRUE(backups().empty()) << "a byte-order mark is no damage";
  }
  {
    reset_settings_store_for_tests();
    sfs::remove_all(dir());
    write_settings("{\"whatsNewSeenVersion\": \"1.\xFF\"}");
    EXPECT_EQ(current_settings().whats_new_seen_version_, "1.\xEF\xBF\xBD");
    EXPECT_EQ(backups().size(), 1u);
  }
}

TEST_F(SettingsStore, UnreadableFileThatCannotBeBackedUpBlocksSavesUntilItIsGone) {
  sfs::create_directories(file());  // reading a directory fails with something other than "missing"
  LogCapture logs;
  AppSettings s = current_settings();
  EXPECT_EQ(settings_to_compact_text(s), loaded_default_compact);
  EXPECT_TRUE(settings_backup_pending());
  EXPECT_TRUE(logs.has_warning_containing("读取设置文件失败（第 4 次），稍后重试: "));
  EXPECT_TRUE(logs.has_warning_containing("读取设置文件失败，本次使用默认设置。路径: "));
  EXPECT_TRUE(logs.has_warning_containing("设置文件未能完整读取，备份原文件也失败，保存前会再试: "));

  s.language_ = "ja";
  try {
    update_settings(s);
    ADD_FAILURE() << "the save went through";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Config);
    EXPECT_NE(e.text().find("设置文件之前没能读取，备份原文件也失败，为免覆盖已取消保存 (The settings file could not be read "
                            "earlier and backing it up failed; saving was cancelled to avoid overwriting it): "),
              std::string::npos);
  }
  EXPECT_TRUE(sfs::is_directory(file()));
  EXPECT_FALSE(current_settings().language_) << "a refused save leaves the store";

  sfs::remove(file());
  update_settings(s);
  EXPECT_FALSE(settings_backup_pending());
  EXPECT_EQ(current_settings().language_, "ja");
  EXPECT_NE(read_file(file()).find("\"language\": \"ja\""), std::string::npos);
}

TEST_F(SettingsStore, SyncSecretsLiveInTheCredentialStore) {
  write_settings(R"({"webdavSync": {"baseUrl": "https://dav", "username": "u", "password": "pw-file", "encryptionKey": "ek-file"},
                    "s3Sync": {"region": "eu", "bucket": "b", "accessKeyId": "AK", "secretAccessKey": "sk-file"},
                    "webdavBackup": {"kept": true}})");
  LogCapture logs;
  AppSettings s = current_settings();
  ASSERT_TRUE(s.webdav_sync_ && s.s3_sync_);
  EXPECT_EQ(s.webdav_sync_->password_, "pw-file") << "a secret found in the file is still read";

  update_settings(s);
  std::string saved = read_file(file());
  for (const char* secret : {"pw-file", "ek-file", "sk-file"}) EXPECT_EQ(saved.find(secret), std::string::npos) << secret;
  EXPECT_NE(saved.find("\"password\": \"\""), std::string::npos);
  EXPECT_NE(saved.find("\"secretAccessKey\": \"\""), std::string::npos);
  EXPECT_EQ(stored(webdav_password_entry), "pw-file");
  EXPECT_EQ(stored(webdav_key_entry), "ek-file");
  EXPECT_EQ(stored(s3_secret_entry), "sk-file");
  EXPECT_EQ(stored(s3_key_entry), "");

  // the next process reads them back from the credential store
  reset_settings_store_for_tests();
  AppSettings again = current_settings();
  EXPECT_EQ(again.webdav_sync_->password_, "pw-file");
  EXPECT_EQ(again.webdav_sync_->encryption_key_, "ek-file");
  EXPECT_EQ(again.s3_sync_->secret_access_key_, "sk-file");

  // the web UI's copy carries none of them
  AppSettings ui = settings_for_ui();
  EXPECT_EQ(ui.webdav_sync_->password_, "");
  EXPECT_EQ(ui.webdav_sync_->encryption_key_, "");
  EXPECT_EQ(ui.s3_sync_->secret_access_key_, "");
  EXPECT_FALSE(ui.webdav_backup_);
  std::string ui_text = settings_to_compact_text(ui);
  for (const char* secret : {"pw-file", "ek-file", "sk-file"}) EXPECT_EQ(ui_text.find(secret), std::string::npos);

  for (const std::string& line : logs.all())
    for (const char* secret : {"pw-file", "ek-file", "sk-file"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(SettingsStore, SavesFromTheWebUiKeepWhatTheUiNeverSaw) {
  AppSettings start = current_settings();
  start.webdav_sync_.emplace();
  start.webdav_sync_->base_url_ = "https://dav";
  start.webdav_sync_->username_ = "u";
  start.webdav_sync_->password_ = "pw";
  start.webdav_sync_->encryption_key_ = "ek";
  start.s3_sync_.emplace();
  start.s3_sync_->bucket_ = "b";
  start.s3_sync_->secret_access_key_ = "sk";
  start.webdav_backup_ = json::parse(R"({"x":1})");
  start.proxy_client_host_ = "host.local";
  start.lightweight_mode_ = true;
  update_settings(start);

  AppSettings ui = settings_for_ui();
  ui.language_ = "ko";
  ui.webdav_sync_->username_ = "u2";
  ui.s3_sync_.reset();               // left out: the stored one stays
  ui.proxy_client_host_ = "evil";    // the UI cannot change these three
  ui.lightweight_mode_ = false;
  ui.local_migrations_.reset();
  AppSettings previous = apply_ui_settings(ui);
  EXPECT_EQ(previous, start);

  AppSettings now = current_settings();
  EXPECT_EQ(now.language_, "ko");
  EXPECT_EQ(now.webdav_sync_->username_, "u2");
  EXPECT_EQ(now.webdav_sync_->password_, "pw");
  EXPECT_EQ(now.webdav_sync_->encryption_key_, "ek");
  ASSERT_TRUE(now.s3_sync_);
  EXPECT_EQ(now.s3_sync_->secret_access_key_, "sk");
  EXPECT_EQ(now.webdav_backup_, start.webdav_backup_);
  EXPECT_EQ(now.proxy_client_host_, "host.local");
  EXPECT_TRUE(now.lightweight_mode_);
  EXPECT_EQ(now.local_migrations_, start.local_migrations_);

  // a new password from the UI replaces the stored one
  ui = settings_for_ui();
  ui.webdav_sync_->password_ = "pw2";
  apply_ui_settings(ui);
  EXPECT_EQ(stored(webdav_password_entry), "pw2");

  // a threshold out of range is refused before anything changes
  ui.codex_quota_protection_.weekly_threshold_ = 100;
  EXPECT_THROW(apply_ui_settings(ui), AppError);
}

TEST_F(SettingsStore, DroppedSyncTargetTakesItsSecretsAlong) {
  AppSettings s = current_settings();
  s.webdav_sync_.emplace();
  s.webdav_sync_->base_url_ = "https://dav";
  s.webdav_sync_->encryption_key_ = "ek";
  update_settings(s);
  EXPECT_EQ(stored(webdav_key_entry), "ek");
  s.webdav_sync_->base_url_ = "";
  update_settings(s);  // normalisation drops a target without credentials
  EXPECT_FALSE(current_settings().webdav_sync_);
  EXPECT_FALSE(creds_->read_bytes(webdav_key_entry));
}

TEST_F(SettingsStore, CredentialStoreThatCannotBeWrittenFailsTheSaveAndKeepsTheFile) {
  write_settings(R"({"webdavSync": {"baseUrl": "https://dav", "password": "pw"}})");
  const std::string before = read_file(file());
  platform::set_credential_store(std::make_shared<ReadOnlyCredentials>());
  AppSettings s = current_settings();
  s.language_ = "en";
  try {
    update_settings(s);
    ADD_FAILURE() << "the save went through";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Config);
    EXPECT_NE(e.text().find("keyring is locked"), std::string::npos);
    EXPECT_EQ(e.text().find("pw"), std::string::npos);
  }
  EXPECT_EQ(read_file(file()), before);
  EXPECT_FALSE(current_settings().language_);
  // the lock was not marked by the refused save
  LogCapture logs;
  (void)current_settings();
  EXPECT_FALSE(logs.has_warning_containing("设置锁已毒化"));
}

TEST_F(SettingsStore, QuotaProtectionIsSwitchedOnOnceByTheMarker) {
  struct Case {
    const char* file;
    bool enabled;
  };
  const Case cases[] = {
      {R"({"codexQuotaProtection": {"enabled": false}})", true},
      {R"({"codexQuotaProtection": {"enabled": false}, "localMigrations": {"codexQuotaProtectionDefaultOnV1": false}})", false},
      {R"({"codexQuotaProtection": {"enabled": false}, "localMigrations": {"codexQuotaProtectionDefaultOnV1": true}})", false},
      // a broken marker record drops the whole member, so the switch-on runs again
      {R"({"codexQuotaProtection": {"enabled": false}, "localMigrations": {"codexQuotaProtectionDefaultOnV1": false, "codexProviderTemplateV1": {}}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    reset_settings_store_for_tests();
    sfs::remove_all(dir());
    write_settings(c.file);
    AppSettings s = current_settings();
    EXPECT_EQ(s.codex_quota_protection_.enabled_, c.enabled);
    ASSERT_TRUE(s.local_migrations_ && s.local_migrations_->codex_quota_protection_default_on_v1_);
    EXPECT_EQ(read_file(file()), c.file) << "the change reaches the file with the next save only";
  }
}

TEST_F(SettingsStore, UpdateRefusesThresholdsOutOfRangeBeforeSaving) {
  for (int t : {0, 100}) {
    AppSettings s = current_settings();
    s.codex_quota_protection_.five_hour_threshold_ = static_cast<std::uint8_t>(t);
    EXPECT_THROW(update_settings(s), AppError);
  }
  EXPECT_FALSE(sfs::exists(file()));
  EXPECT_EQ(current_settings().codex_quota_protection_.five_hour_threshold_, 95);
}

TEST_F(SettingsStore, OwnerOnlyModeIsRestoredOnAWiderFile) {
  write_settings("{}");
  ::chmod(file().c_str(), 0644);
  update_settings(current_settings());
  EXPECT_EQ(mode_bits_of(file()), 0600u);
}

TEST_F(SettingsStore, LockLeftByAFailingWriterIsTakenOverOnce) {
  try {
    auto guard = settings_store_write();
    guard->language_ = "tr";
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  LogCapture logs;
  EXPECT_EQ(current_settings().language_, "tr") << "the value as the failing holder left it";
  (void)current_settings();
  auto w = logs.warnings();
  EXPECT_EQ(std::count(w.begin(), w.end(), std::string("设置锁已毒化，使用恢复值")), 1);
}

TEST_F(SettingsStore, ConcurrentUpdatesEndWithTheStoreEqualToTheFile) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i] {
      for (int k = 0; k < 5; ++k) {
        modify_settings([&](AppSettings& s) { s.usage_dashboard_refresh_interval_ms_ = static_cast<std::uint32_t>(i * 100 + k); });
      }
    });
  }
  for (auto& t : threads) t.join();
  AppSettings s = current_settings();
  EXPECT_EQ(settings_from_text(read_file(file())), s);
}

TEST_F(SettingsStore, CurrentProvidersAndDirectoryOverrides) {
  set_current_provider_setting(AppType::Claude, "p1");
  EXPECT_EQ(get_current_provider_setting(AppType::Claude), "p1");
  EXPECT_NE(read_file(file()).find("\"currentProviderClaude\": \"p1\""), std::string::npos);

  // an application without a field saves the file unchanged
  const std::string before = read_file(file());
  set_current_provider_setting(AppType::Kimi, "k");
  EXPECT_FALSE(get_current_provider_setting(AppType::Kimi));
  EXPECT_EQ(read_file(file()), before);

  EXPECT_FALSE(clear_current_provider_if(AppType::Claude, "other")) << "a newer id survives";
  EXPECT_EQ(get_current_provider_setting(AppType::Claude), "p1");
  EXPECT_TRUE(clear_current_provider_if(AppType::Claude, "p1"));
  EXPECT_FALSE(get_current_provider_setting(AppType::Claude));
  EXPECT_EQ(read_file(file()).find("currentProviderClaude"), std::string::npos);

  set_current_provider_setting(AppType::ClaudeDesktop, "d1");
  EXPECT_EQ(get_current_provider_setting(std::string_view("claude-desktop")), "d1");
  EXPECT_FALSE(get_current_provider_setting(std::string_view("no-such-app")));
  EXPECT_FALSE(clear_current_provider_if(std::string_view("no-such-app"), "d1"));
  EXPECT_TRUE(clear_current_provider_if(std::string_view("claude-desktop"), "d1"));

  set_current_provider_setting(AppType::Codex, "");
  EXPECT_EQ(get_current_provider_setting(AppType::Codex), "") << "an empty id is stored as it is";

  modify_settings([](AppSettings& s) { s.claude_config_dir_ = " ~/alt-claude "; });
  EXPECT_EQ(vellmar::settings::tool_dirs::config_dir(AppType::Claude), home_.path() / "alt-claude");
  EXPECT_EQ(config_dir_override(AppType::Claude), "~/alt-claude");
  EXPECT_FALSE(config_dir_override(AppType::Kimi));
}

TEST_F(SettingsStore, AccessorsGiveEffectiveValues) {
  struct Case {
    std::optional<std::uint32_t> interval, retain, max_mb;
    std::uint32_t want_interval, want_retain;
    bool want_cap;
    std::uint64_t want_bytes;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 24, 10, false, 0},
      {0, 0, 0, 0, 1, false, 0},
      {6, 3, 2, 6, 3, true, 2 * 1048576ULL},
      {4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u, true, 4294967295ULL * 1048576ULL},
  };
  for (const Case& c : cases) {
    modify_settings([&](AppSettings& s) {
      s.backup_interval_hours_ = c.interval;
      s.backup_retain_count_ = c.retain;
      s.backup_max_total_mb_ = c.max_mb;
    });
    EXPECT_EQ(backup_interval_hours(), c.want_interval);
    EXPECT_EQ(backup_retain_count(), c.want_retain);
    EXPECT_EQ(backup_max_total_bytes().enabled, c.want_cap);
    EXPECT_EQ(backup_max_total_bytes().bytes, c.want_bytes);
  }
  for (auto [host, want] : {std::pair<std::optional<std::string>, std::optional<std::string>>{std::nullopt, std::nullopt},
                            {"   ", std::nullopt},
                            {" box.lan ", "box.lan"}}) {
    modify_settings([&](AppSettings& s) { s.proxy_client_host_ = host; });
    EXPECT_EQ(settings_proxy_client_host(), want);
  }
}

TEST_F(SettingsStore, HistoryUnifyMarkerIsStoredOnlyWhenMigratingExisting) {
  CodexOfficialHistoryUnifyMigration marker{"2025-01-01T00:00:00+00:00", "p", 2, 3, std::nullopt};
  EXPECT_FALSE(record_codex_history_unify_marker(marker));
  EXPECT_TRUE(sfs::exists(file())) << "saved either way";
  modify_settings([](AppSettings& s) {
    s.unify_codex_session_history_ = true;
    s.unify_codex_migrate_existing_ = true;
  });
  EXPECT_TRUE(record_codex_history_unify_marker(marker));
  EXPECT_EQ(current_settings().local_migrations_->codex_official_history_unify_v1_, marker);
  EXPECT_NE(read_file(file()).find("\"codexOfficialHistoryUnifyV1\""), std::string::npos);
}

TEST_F(SettingsStore, SecretThatCouldNotBeReadIsNotRemovedByTheNextSave) {
  auto flaky = std::make_shared<FlakyCredentials>();
  flaky->write(webdav_password_entry, "vellmar", "pw");
  flaky->fail_reads = true;
  platform::set_credential_store(flaky);
  write_settings(R"({"webdavSync": {"baseUrl": "https://dav", "username": "u", "password": ""}})");
  LogCapture logs;
  AppSettings s = current_settings();
  EXPECT_EQ(s.webdav_sync_->password_, "");
  EXPECT_TRUE(logs.has_warning_containing("vellmar/settings/webdavSync/password: keyring is locked"));

  flaky->fail_reads = false;
  s.language_ = "de";
  update_settings(s);
  EXPECT_EQ(flaky->read_bytes(webdav_password_entry), "pw");
  reset_settings_store_for_tests();
  EXPECT_EQ(current_settings().webdav_sync_->password_, "pw");

  // a new value given after the failed read replaces the entry as usual
  reset_settings_store_for_tests();
  flaky->fail_reads = true;
  s = current_settings();
  flaky->fail_reads = false;
  s.webdav_sync_->password_ = "pw2";
  update_settings(s);
  EXPECT_EQ(flaky->read_bytes(webdav_password_entry), "pw2");
}
