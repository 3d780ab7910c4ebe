#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "settings/app_settings.h"

namespace json = vellmar::json;
namespace model = vellmar::model;
using namespace vellmar::settings;

namespace {

// The 26 members that every settings record writes, with their defaults, in table order.
const std::string default_compact =
    R"({"showInTray":true,"minimizeToTrayOnClose":true,"useAppWindowControls":false,)"
    R"("enableClaudePluginIntegration":false,"copilotVscode":{"enabled":false,"targets":[]},)"
    R"("skipClaudeOnboarding":false,"launchOnStartup":false,"silentStartup":false,"lightweightMode":false,)"
    R"("enableLocalProxy":false,"enableStackMode":false,"sessionAutoSyncEnabled":true,)"
    R"("sessionContentSearchEnabled":false,"enableFailoverToggle":false,"showProfileSwitcher":false,)"
    R"("showProviderSearch":true,"checkToolUpdatesOnStartup":false,"autoUpdateEnabled":false,)"
    R"("nativeTrayMenu":false,"preserveCodexOfficialAuthOnSwitch":false,)"
    R"("codexQuotaProtection":{"enabled":true,"fiveHourThreshold":95,"weeklyThreshold":98},)"
    R"("codexProxyWithoutOfficialLogin":false,"unifyCodexSessionHistory":false,"codexStackClassicTools":true,)"
    R"("skillSyncMethod":"auto","skillStorageLocation":"zq_varnel"})";

// The default record's text with `extra` (",\"key\":value") inserted before the closing brace.
std::string default_plus(const std::string& extra) {
  return default_compact.substr(0, default_compact.size() - 1) + extra + "}";
}

// Reads the text as settings and writes it back compact; "ERR: message" when the read fails.
std::string roundtrip(const std::string& text) {
  try {
    return settings_to_compact_text(settings_from_text(text));
  } catch (const model::DecodeError& e) {
    return "ERR: " + e.message();
  }
}

template <class T>
std::string record_roundtrip(const std::string& text) {
  try {
    return model::to_text(model::from_text<T>(text));
  } catch (const model::DecodeError& e) {
    return "ERR: " + e.message();
  }
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// The default record's text with `member` inserted right before the member `before_key`.
std::string default_with(const std::string& member, const std::string& before_key) {
  std::size_t at = default_compact.find(",\"" + before_key + "\"");
  return default_compact.substr(0, at) + "," + member + default_compact.substr(at);
}

}  // namespace

TEST(AppSettingsRecord, DefaultRecordWritesTheTwentySixMembers) {
  EXPECT_EQ(settings_to_compact_text(AppSettings{}), default_compact);
  EXPECT_EQ(settings_from_text("{}"), AppSettings{});
  EXPECT_EQ(settings_from_text(" [] "), AppSettings{});
  EXPECT_EQ(settings_from_value(json::parse("{}")), AppSettings{});
  // pretty layout: two spaces, one member per line, no final newline
  std::string pretty = settings_to_pretty_text(AppSettings{});
  EXPECT_TRUE(starts_with(pretty, "{\n  \"showInTray\": true,\n  \"minimizeToTrayOnClose\": true,\n"));
  EXPECT_NE(pretty.find("  \"copilotVscode\": {\n    \"enabled\": false,\n    \"targets\": []\n  },\n"),
            std::string::npos);
  EXPECT_EQ(pretty.back(), '}');
}

TEST(AppSettingsRecord, MemberFormsOnTheWayInAndOut) {
  struct Case {
    std::string input;
    std::string expected;  // compact re-encoding, or "ERR: " + start of the message
  };
  const Case cases[] = {
      {R"({"showInTray":null})", "ERR: invalid type: null, expected a boolean"},
      {R"({"showInTray":"true"})", "ERR: invalid type: string"},
      {R"({"showInTray":false})", "{\"showInTray\":false" + default_compact.substr(18)},
      {R"({"proxyConfirmed":null})", default_compact},
      {R"({"usageDashboardRefreshIntervalMs":4294967296})", "ERR: invalid value: integer `4294967296`"},
      {R"({"usageDashboardRefreshIntervalMs":-1})", "ERR: invalid value: integer `-1`"},
      {R"({"usageDashboardRefreshIntervalMs":1.5})", "ERR: invalid type: floating point"},
      {R"({"usageDashboardRefreshIntervalMs":1e3})", "ERR: invalid type: floating point"},
      {R"({"backupRetainCount":null})", default_compact},
      {R"({"skillSyncMethod":"Auto"})", "ERR: unknown variant `Auto`, expected one of `auto`, `symlink`, `copy`"},
      {R"({"skillSyncMethod":{"copy":1}})", "ERR: invalid type: integer `1`, expected unit"},
      {R"({"skillSyncMethod":{}})", "ERR: "},
      {R"({"skillSyncMethod":{"copy":null,"auto":null}})", "ERR: "},
      {R"({"showInTray":true,"showInTray":true})", "ERR: duplicate field `showInTray`"},
      {R"({"officialQuotaManualOnly":false})", default_compact},
      {R"({"webdavBackup":null})", default_compact},
      {R"({"appOrder":["codex",1]})", "ERR: invalid type: integer `1`, expected a string"},
      {R"({"copilotVscode":{"enabled":true,"targets":null}})", "ERR: invalid type: null, expected a sequence"},
      {R"({"copilotVscode":null})", "ERR: invalid type: null, expected struct SyncSettings"},
      {R"({"codexQuotaProtection":null})", "ERR: invalid type: null, expected struct CodexQuotaProtection"},
      {R"({"codexQuotaProtection":{"fiveHourThreshold":256}})", "ERR: invalid value: integer `256`, expected u8"},
      {R"({"codexQuotaProtection":{"fiveHourThreshold":95.5}})", "ERR: invalid type: floating point"},
      {R"({"codexQuotaProtection":{"fiveHourThreshold":"95"}})", "ERR: invalid type: string"},
      {R"({"theme":{"dark":[1,2,null]},"ShowInTray":false})", default_compact},
      {R"({"visibleApps":null,"usageDisplay":null,"webdavSync":null,"s3Sync":null,"localMigrations":null})",
       default_compact},
      {"5", "ERR: invalid type: integer `5`, expected struct AppSettings"},
      {R"({} x)", "ERR: trailing characters"},
  };
  for (const Case& c : cases) {
    std::string got = roundtrip(c.input);
    if (starts_with(c.expected, "ERR: ")) {
      EXPECT_TRUE(starts_with(got, c.expected)) << c.input << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.input;
    }
  }
  EXPECT_EQ(roundtrip(R"({"usageDashboardRefreshIntervalMs":4294967295})"),
            default_with(R"("usageDashboardRefreshIntervalMs":4294967295)", "sessionAutoSyncEnabled"));
  EXPECT_EQ(roundtrip(R"({"proxyConfirmed":false})"), default_with(R"("proxyConfirmed":false)", "sessionAutoSyncEnabled"));
  EXPECT_EQ(roundtrip(R"({"officialQuotaManualOnly":true})"),
            default_with(R"("officialQuotaManualOnly":true)", "skillSyncMethod"));
  EXPECT_EQ(settings_from_text(R"({"skillSyncMethod":"copy"})").skill_sync_method_, SyncMethod::Copy);
  EXPECT_EQ(roundtrip(R"({"skillSyncMethod":{"copy":null}})"),
            default_compact.substr(0, default_compact.find("\"auto\"")) + R"("copy","skillStorageLocation":"zq_varnel"})");
  EXPECT_EQ(roundtrip(R"({"skillStorageLocation":"unified"})"),
            default_compact.substr(0, default_compact.find("\"zq_varnel\"")) + R"("unified"})");
  EXPECT_EQ(roundtrip(R"({"webdavBackup":5})"), default_plus(R"(,"webdavBackup":5)"));
  EXPECT_EQ(roundtrip(R"({"webdavBackup":{"a":[1]}})"), default_plus(R"(,"webdavBackup":{"a":[1]})"));
  EXPECT_NE(roundtrip(R"({"appOrder":[]})").find(R"("appOrder":[],)"), std::string::npos);
  EXPECT_EQ(settings_from_text(R"({"codexQuotaProtection":{"fiveHourThreshold":0}})").codex_quota_protection_,
            (CodexQuotaProtection{true, 0, 98}));
  EXPECT_EQ(settings_from_text(R"({"language":"fr"})").language_, "fr");
}

TEST(AppSettingsRecord, MembersComeOutInTableOrder) {
  std::string got = roundtrip(
      R"({"localMigrations":{},"backupRetainCount":3,"language":"en","codexConfigDir":"~/c",)"
      R"("currentProviderZcode":"z","showInTray":false})");
  EXPECT_EQ(got, R"({"showInTray":false)" + default_compact.substr(18, default_compact.find(",\"skillSyncMethod\"") - 18) +
                     R"(,"language":"en","codexConfigDir":"~/c","currentProviderZcode":"z",)"
                     R"("skillSyncMethod":"auto","skillStorageLocation":"zq_varnel","backupRetainCount":3,)"
                     R"("localMigrations":{}})");
}

TEST(AppSettingsRecord, ArrayFormAndValueTreeReadLikeTheObject) {
  AppSettings a = settings_from_text(R"([false, true, true])");
  EXPECT_FALSE(a.show_in_tray_);
  EXPECT_TRUE(a.use_app_window_controls_);
  EXPECT_TRUE(a.session_auto_sync_enabled_);  // past the array's end: default
  std::string too_long = "[";
  for (int i = 0; i < 76; ++i) too_long += i ? ",null" : "true";
  too_long += "]";
  EXPECT_TRUE(starts_with(roundtrip(too_long), "ERR: "));
  // the value tree keeps the last of two repeated keys; the text read refuses them
  EXPECT_FALSE(settings_from_value(json::parse(R"({"showInTray":true,"showInTray":false})")).show_in_tray_);
  EXPECT_THROW(settings_from_text(R"({"showInTray":true,"showInTray":false})"), model::DecodeError);
}

TEST(NestedSettingsRecords, VisibleApps) {
  EXPECT_EQ(record_roundtrip<VisibleApps>("{}"),
            R"({"claude":true,"claude-desktop":true,"codex":true,"gemini":true,"grokbuild":true,"opencode":true,)"
            R"("openclaw":true,"hermes":false,"pi":true,"omp":false,"mcode":true,"kimi":true,"dsh":true,"agy":true,)"
            R"("copilot":true,"workbuddy":true,"codebuddy":true,"zcode":true})");
  EXPECT_FALSE(model::from_text<VisibleApps>(R"({"claudeDesktop":false})").claude_desktop_);
  EXPECT_FALSE(model::from_text<VisibleApps>(R"({"claude_desktop":false})").claude_desktop_);
  EXPECT_EQ(record_roundtrip<VisibleApps>(R"({"claude-desktop":true,"claude_desktop":false})"),
            "ERR: duplicate field `claude-desktop`");
  EXPECT_THROW(model::from_value<VisibleApps>(json::parse(R"({"claude-desktop":true,"claude_desktop":false})")),
               model::DecodeError);
  EXPECT_TRUE(starts_with(record_roundtrip<VisibleApps>(R"({"codex":null})"), "ERR: invalid type: null"));
  EXPECT_TRUE(model::from_text<VisibleApps>(R"({"Codex":false})").codex_);
}

TEST(NestedSettingsRecords, UsageDisplay) {
  EXPECT_EQ(record_roundtrip<UsageDisplaySettings>("{}"), "{}");
  EXPECT_EQ(record_roundtrip<UsageDisplaySettings>(R"({"exchangeRates":{"USD":1,"EUR":0.87,"CNY":7}})"),
            R"({"exchangeRates":{"CNY":7.0,"EUR":0.87,"USD":1.0}})");
  EXPECT_TRUE(starts_with(record_roundtrip<UsageDisplaySettings>(R"({"exchangeRates":null})"), "ERR: invalid type: null"));
  EXPECT_EQ(record_roundtrip<UsageDisplaySettings>(R"({"exchangeRates":{},"currency":null})"), "{}");
  EXPECT_EQ(record_roundtrip<UsageDisplaySettings>(R"({"sidebarTodayItems":[]})"), R"({"sidebarTodayItems":[]})");
  EXPECT_EQ(record_roundtrip<UsageDisplaySettings>(R"({"sidebarTodayItems":null})"), "{}");
  EXPECT_TRUE(starts_with(record_roundtrip<UsageDisplaySettings>(R"({"requestLogColumns":{"cost":"yes"}})"),
                          "ERR: invalid type: string"));
  EXPECT_EQ(record_roundtrip<UsageDisplaySettings>(R"({"requestLogColumns":{"cost":false,"cost":true}})"),
            R"({"requestLogColumns":{"cost":true}})");
  EXPECT_TRUE(starts_with(record_roundtrip<UsageDisplaySettings>(R"({"rateFetchedAt":1.7e12})"), "ERR: "));
  EXPECT_EQ(record_roundtrip<UsageDisplaySettings>(
                R"({"rateProvider":"x","rateFetchedAt":1700000000000,"autoExchangeRates":{"JPY":158},"trendChartType":"area"})"),
            R"({"trendChartType":"area","autoExchangeRates":{"JPY":158.0},"rateFetchedAt":1700000000000,"rateProvider":"x"})");
}

TEST(NestedSettingsRecords, SyncTargets) {
  EXPECT_EQ(record_roundtrip<WebDavSyncSettings>("{}"),
            R"({"enabled":false,"autoSync":false,"baseUrl":"","username":"","password":"",)"
            R"("remoteRoot":"zq-varnel-sync","profile":"default","encryptionKey":"","status":{}})");
  EXPECT_EQ(record_roundtrip<S3SyncSettings>(R"({"Bucket":"b"})"),
            R"({"enabled":false,"autoSync":false,"region":"","bucket":"","accessKeyId":"","secretAccessKey":"",)"
            R"("endpoint":"","remoteRoot":"zq-varnel-sync","profile":"default","preset":"","encryptionKey":"","status":{}})");
  EXPECT_EQ(model::from_text<WebDavSyncSettings>(R"({"remoteRoot":""})").remote_root_, "");
  const char* failing[] = {
      R"({"baseUrl":null})", R"({"status":null})", R"({"enabled":"true"})", R"({"enabled":null})",
      R"({"enabled":true,"enabled":true})", R"({"status":{"lastSyncAt":1.5}})", R"({"status":{"lastSyncAt":1e3}})",
      R"({"status":{"lastSyncAt":9223372036854775808}})", R"("x")",
  };
  for (const char* f : failing) EXPECT_TRUE(starts_with(record_roundtrip<WebDavSyncSettings>(f), "ERR: ")) << f;
  EXPECT_EQ(record_roundtrip<WebDavSyncStatus>(R"({"lastSyncAt":-5,"lastError":null})"), R"({"lastSyncAt":-5})");
  EXPECT_EQ(record_roundtrip<WebDavSyncStatus>(R"({"lastErrorSource":"auto","lastError":"boom"})"),
            R"({"lastError":"boom","lastErrorSource":"auto"})");
  // the array form of a sync record
  EXPECT_TRUE(model::from_text<WebDavSyncSettings>(R"([true, false, "https://dav"])").enabled_);
}

TEST(NestedSettingsRecords, MigrationMarkers) {
  EXPECT_EQ(record_roundtrip<LocalMigrations>("{}"), "{}");
  EXPECT_EQ(record_roundtrip<LocalMigrations>(R"({"codexQuotaProtectionDefaultOnV1":false})"),
            R"({"codexQuotaProtectionDefaultOnV1":false})");
  EXPECT_EQ(record_roundtrip<LocalMigrations>(R"({"codexProviderTemplateV1":{"completedAt":"t"}})"),
            R"({"codexProviderTemplateV1":{"completedAt":"t"}})");
  EXPECT_EQ(record_roundtrip<LocalMigrations>(R"({"codexOfficialHistoryUnifyV1":{"completedAt":"t","targetProviderId":"p"}})"),
            R"({"codexOfficialHistoryUnifyV1":{"completedAt":"t","targetProviderId":"p","migratedJsonlFiles":0,"migratedStateRows":0}})");
  EXPECT_EQ(record_roundtrip<CodexLegacyOfficialHistoryBucketMigration>(
                R"({"completedAt":"t","targetProviderId":"p","codexConfigDir":null})"),
            R"({"completedAt":"t","targetProviderId":"p","migratedJsonlFiles":0,"migratedStateRows":0})");
  EXPECT_EQ(record_roundtrip<CodexThirdPartyHistoryProviderBucketMigration>(
                R"({"completedAt":"t","targetProviderId":"p","sourceProviderIds":[]})"),
            R"({"completedAt":"t","targetProviderId":"p","migratedJsonlFiles":0,"migratedStateRows":0,"scannedHistoryFiles":false})");
  EXPECT_EQ(record_roundtrip<LocalMigrations>(R"({"codexOfficialHistoryUnifyV1":{"targetProviderId":"p"}})"),
            "ERR: missing field `completedAt`");
  EXPECT_EQ(record_roundtrip<CodexOfficialHistoryUnifyMigration>(R"({"completedAt":"t"})"),
            "ERR: missing field `targetProviderId`");
  EXPECT_EQ(record_roundtrip<CodexOfficialHistoryUnifyMigration>(R"({})"), "ERR: missing field `completedAt`");
  for (const char* bad : {R"({"completedAt":"t","targetProviderId":"p","migratedStateRows":-1})",
                          R"({"completedAt":"t","targetProviderId":"p","migratedStateRows":2.0})",
                          R"({"completedAt":null,"targetProviderId":"p"})", R"(["t"])", R"(["t","p",0,0,null,1])"}) {
    EXPECT_TRUE(starts_with(record_roundtrip<CodexOfficialHistoryUnifyMigration>(bad), "ERR: ")) << bad;
  }
  EXPECT_EQ(record_roundtrip<CodexOfficialHistoryUnifyMigration>(R"(["t","p",3])"),
            R"({"completedAt":"t","targetProviderId":"p","migratedJsonlFiles":3,"migratedStateRows":0})");
}

TEST(SettingsNormalize, TrimsKeepsKnownValuesAndDropsEmptySyncTargets) {
  AppSettings s;
  s.pi_config_dir_ = "   ";
  s.claude_config_dir_ = "  ~/claude \t";
  s.language_ = " en ";
  s.quota_display_ = "Used";
  s.webdav_sync_.emplace();
  s.webdav_sync_->base_url_ = "\u3000 https://dav.example/ \n";
  s.webdav_sync_->password_ = " pw ";
  s.webdav_sync_->remote_root_ = "   ";
  s.s3_sync_.emplace();
  s.s3_sync_->endpoint_ = "https://s3";
  s.s3_sync_->encryption_key_ = "k";
  s.normalize();
  EXPECT_FALSE(s.pi_config_dir_);
  EXPECT_EQ(s.claude_config_dir_, "~/claude");
  EXPECT_EQ(s.language_, "en");
  EXPECT_FALSE(s.quota_display_);
  ASSERT_TRUE(s.webdav_sync_);
  EXPECT_EQ(s.webdav_sync_->base_url_, "https://dav.example/");
  EXPECT_EQ(s.webdav_sync_->password_, " pw ");
  EXPECT_EQ(s.webdav_sync_->remote_root_, "zq-varnel-sync");
  EXPECT_FALSE(s.s3_sync_) << "an S3 record with only an endpoint is not kept";
  AppSettings again = s;
  again.normalize();
  EXPECT_EQ(again, s);

  for (const char* lang : {"EN", "fr", ""}) {
    AppSettings l;
    l.language_ = lang;
    l.normalize();
    EXPECT_FALSE(l.language_) << lang;
  }
  AppSettings w;
  w.webdav_sync_.emplace();
  w.webdav_sync_->enabled_ = true;
  w.webdav_sync_->remote_root_ = "kept?";
  w.webdav_sync_->encryption_key_ = "k";
  w.normalize();
  EXPECT_FALSE(w.webdav_sync_);
  AppSettings r;
  r.s3_sync_.emplace();
  r.s3_sync_->region_ = " eu ";
  r.normalize();
  ASSERT_TRUE(r.s3_sync_);
  EXPECT_EQ(r.s3_sync_->region_, "eu");
}

TEST(SettingsValidate, QuotaThresholdsFromOneTo99) {
  struct Case {
    bool enabled;
    int five, weekly;
    bool ok;
  };
  const Case cases[] = {{true, 95, 98, true}, {true, 99, 1, true}, {true, 0, 98, false}, {true, 95, 100, false},
                        {false, 95, 0, false}, {true, 255, 50, false}};
  for (const Case& c : cases) {
    CodexQuotaProtection p{c.enabled, static_cast<std::uint8_t>(c.five), static_cast<std::uint8_t>(c.weekly)};
    if (c.ok) {
      EXPECT_NO_THROW(validate_codex_quota_protection(p));
      continue;
    }
    try {
      validate_codex_quota_protection(p);
      ADD_FAILURE() << c.five << "/" << c.weekly << " passed";
    } catch (const vellmar::AppError& e) {
      EXPECT_EQ(e.kind(), vellmar::AppError::Kind::Config);
      EXPECT_EQ(e.text(), "Codex quota protection thresholds must be integers from 1 to 99");
    }
  }
}

TEST(SettingsDecodeMessages, RedactedMessagesKeepKeysAndKindsOnly) {
  auto message_of = [](const char* text) {
    try {
      settings_from_text(text);
    } catch (const model::DecodeError& e) {
      return e.display();
    }
    return std::string();
  };
  std::string m = message_of(R"({"webdavSync":{"enabled":"hunter2"}})");
  ASSERT_NE(m.find("hunter2"), std::string::npos);
  std::string r = redact_decode_message(m);
  EXPECT_EQ(r.find("hunter2"), std::string::npos) << r;
  EXPECT_NE(r.find("invalid type: string"), std::string::npos) << r;
  EXPECT_NE(r.find("at line 1"), std::string::npos) << r;
  EXPECT_EQ(redact_decode_message(message_of(R"({"skillSyncMethod":"s3cr\"et"})")).find("s3cr"), std::string::npos);
  EXPECT_EQ(redact_decode_message(message_of(R"({"showInTray":12345})")).find("12345"), std::string::npos);
  std::string variant = redact_decode_message(message_of(R"({"skillSyncMethod":"pass`word`x"})"));
  EXPECT_EQ(variant.find("word"), std::string::npos) << variant;
  EXPECT_NE(variant.find("expected one of `auto`"), std::string::npos) << variant;
  EXPECT_EQ(redact_decode_message("missing field `completedAt`"), "missing field `completedAt`");
  EXPECT_EQ(redact_decode_message("duplicate field `password` at line 1 column 30"),
            "duplicate field `password` at line 1 column 30");
}

// Each application's two per-tool fields land in its own key of settings.json; the applications without a
// field have none.
TEST(AppSettingsRecord, PerToolFieldsAndTheirKeys) {
  using vellmar::model::AppType;
  const std::map<AppType, std::string> dir_keys = {
      {AppType::Claude, "claudeConfigDir"},     {AppType::Codex, "codexConfigDir"},
      {AppType::Gemini, "geminiConfigDir"},     {AppType::GrokBuild, "grokConfigDir"},
      {AppType::OpenCode, "opencodeConfigDir"}, {AppType::OpenClaw, "openclawConfigDir"},
      {AppType::Hermes, "hermesConfigDir"},     {AppType::Pi, "piConfigDir"},
      {AppType::Omp, "ompConfigDir"},           {AppType::Dsh, "dshConfigDir"},
      {AppType::ZCode, "zcodeConfigDir"},
  };
  const std::map<AppType, std::string> provider_keys = {
      {AppType::Claude, "currentProviderClaude"},       {AppType::ClaudeDesktop, "currentProviderClaudeDesktop"},
      {AppType::Codex, "currentProviderCodex"},         {AppType::Gemini, "currentProviderGemini"},
      {AppType::GrokBuild, "currentProviderGrokbuild"}, {AppType::OpenCode, "currentProviderOpencode"},
      {AppType::OpenClaw, "currentProviderOpenclaw"},   {AppType::Hermes, "currentProviderHermes"},
      {AppType::Agy, "currentProviderAgy"},             {AppType::Copilot, "currentProviderCopilot"},
      {AppType::ZCode, "currentProviderZcode"},
  };
  for (AppType app : vellmar::model::all_app_types) {
    const std::string id(vellmar::model::as_str(app));
    AppSettings s;
    std::optional<std::string>* dir = config_dir_override_field(s, app);
    std::optional<std::string>* current = current_provider_field(s, app);
    ASSERT_EQ(dir != nullptr, dir_keys.contains(app)) << id;
    ASSERT_EQ(current != nullptr, provider_keys.contains(app)) << id;
    if (dir) *dir = "/d/" + id;
    if (current) *current = "p-" + id;
    const json::value written = json::parse(settings_to_compact_text(s));
    const json::value defaults = json::parse(default_compact);
    EXPECT_EQ(written.as_object().size(), defaults.as_object().size() + (dir ? 1 : 0) + (current ? 1 : 0)) << id;
    if (dir) {
      EXPECT_EQ(written.as_object().at(dir_keys.at(app)), json::value("/d/" + id)) << id;
    }
    if (current) {
      EXPECT_EQ(written.as_object().at(provider_keys.at(app)), json::value("p-" + id)) << id;
    }
  }
}
