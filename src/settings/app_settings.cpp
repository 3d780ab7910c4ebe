#include "settings/app_settings.h"

#include <algorithm>

#include "core/error.h"
#include "core/text.h"

namespace vellmar::settings {

// ---- field tables ----
// Every field with a default is `.defaulted()` (or `.array_optional()` for an optional one), so that the
// array form may end before it.

VELLMAR_RECORD_DEF(WebDavSyncStatus, "WebDavSyncStatus",
                   field<&WebDavSyncStatus::last_sync_at_>("lastSyncAt").array_optional(),
                   field<&WebDavSyncStatus::last_error_>("lastError").array_optional(),
                   field<&WebDavSyncStatus::last_error_source_>("lastErrorSource").array_optional(),
                   field<&WebDavSyncStatus::last_remote_etag_>("lastRemoteEtag").array_optional(),
                   field<&WebDavSyncStatus::last_local_manifest_hash_>("lastLocalManifestHash").array_optional(),
                   field<&WebDavSyncStatus::last_remote_manifest_hash_>("lastRemoteManifestHash").array_optional())

VELLMAR_RECORD_DEF(WebDavSyncSettings, "WebDavSyncSettings",
                   field<&WebDavSyncSettings::enabled_>("enabled").defaulted(),
                   field<&WebDavSyncSettings::auto_sync_>("autoSync").defaulted(),
                   field<&WebDavSyncSettings::base_url_>("baseUrl").defaulted(),
                   field<&WebDavSyncSettings::username_>("username").defaulted(),
                   field<&WebDavSyncSettings::password_>("password").defaulted(),
                   field<&WebDavSyncSettings::remote_root_>("remoteRoot").defaulted(),
                   field<&WebDavSyncSettings::profile_>("profile").defaulted(),
                   field<&WebDavSyncSettings::encryption_key_>("encryptionKey").defaulted(),
                   field<&WebDavSyncSettings::status_>("status").defaulted())

VELLMAR_RECORD_DEF(S3SyncSettings, "S3SyncSettings",
                   field<&S3SyncSettings::enabled_>("enabled").defaulted(),
                   field<&S3SyncSettings::auto_sync_>("autoSync").defaulted(),
                   field<&S3SyncSettings::region_>("region").defaulted(),
                   field<&S3SyncSettings::bucket_>("bucket").defaulted(),
                   field<&S3SyncSettings::access_key_id_>("accessKeyId").defaulted(),
                   field<&S3SyncSettings::secret_access_key_>("secretAccessKey").defaulted(),
                   field<&S3SyncSettings::endpoint_>("endpoint").defaulted(),
                   field<&S3SyncSettings::remote_root_>("remoteRoot").defaulted(),
                   field<&S3SyncSettings::profile_>("profile").defaulted(),
                   field<&S3SyncSettings::preset_>("preset").defaulted(),
                   field<&S3SyncSettings::encryption_key_>("encryptionKey").defaulted(),
                   field<&S3SyncSettings::status_>("status").defaulted())

VELLMAR_RECORD_DEF(VisibleApps, "VisibleApps",
                   field<&VisibleApps::claude_>("claude").defaulted(),
                   field<&VisibleApps::claude_desktop_>("claude-desktop").alias("claudeDesktop").alias("claude_desktop").defaulted(),
                   field<&VisibleApps::codex_>("codex").defaulted(),
                   field<&VisibleApps::gemini_>("gemini").defaulted(),
                   field<&VisibleApps::grokbuild_>("grokbuild").defaulted(),
                   field<&VisibleApps::opencode_>("opencode").defaulted(),
                   field<&VisibleApps::openclaw_>("openclaw").defaulted(),
                   field<&VisibleApps::hermes_>("hermes").defaulted(),
                   field<&VisibleApps::pi_>("pi").defaulted(),
                   field<&VisibleApps::omp_>("omp").defaulted(),
                   field<&VisibleApps::mcode_>("mcode").defaulted(),
                   field<&VisibleApps::kimi_>("kimi").defaulted(),
                   field<&VisibleApps::dsh_>("dsh").defaulted(),
                   field<&VisibleApps::agy_>("agy").defaulted(),
                   field<&VisibleApps::copilot_>("copilot").defaulted(),
                   field<&VisibleApps::workbuddy_>("workbuddy").defaulted(),
                   field<&VisibleApps::codebuddy_>("codebuddy").defaulted(),
                   field<&VisibleApps::zcode_>("zcode").defaulted())

VELLMAR_RECORD_DEF(UsageDisplaySettings, "UsageDisplaySettings",
                   field<&UsageDisplaySettings::currency_>("currency").array_optional(),
                   field<&UsageDisplaySettings::exchange_rates_>("exchangeRates").defaulted().omit_if_empty(),
                   field<&UsageDisplaySettings::sidebar_today_items_>("sidebarTodayItems").array_optional(),
                   field<&UsageDisplaySettings::request_log_columns_>("requestLogColumns").defaulted().omit_if_empty(),
                   field<&UsageDisplaySettings::trend_chart_type_>("trendChartType").array_optional(),
                   field<&UsageDisplaySettings::rate_source_>("rateSource").array_optional(),
                   field<&UsageDisplaySettings::auto_exchange_rates_>("autoExchangeRates").defaulted().omit_if_empty(),
                   field<&UsageDisplaySettings::rate_fetched_at_>("rateFetchedAt").array_optional(),
                   field<&UsageDisplaySettings::rate_provider_>("rateProvider").array_optional())

VELLMAR_RECORD_DEF(CodexQuotaProtection, "CodexQuotaProtection",
                   field<&CodexQuotaProtection::enabled_>("enabled").defaulted(),
                   field<&CodexQuotaProtection::five_hour_threshold_>("fiveHourThreshold").defaulted(),
                   field<&CodexQuotaProtection::weekly_threshold_>("weeklyThreshold").defaulted())

VELLMAR_RECORD_DEF(SyncSettings, "SyncSettings",
                   field<&SyncSettings::enabled_>("enabled").defaulted(),
                   field<&SyncSettings::targets_>("targets").defaulted())

VELLMAR_ENUM_DEF(SyncMethod, "SyncMethod", "auto", "symlink", "copy")
VELLMAR_ENUM_DEF(SkillStorageLocation, "SkillStorageLocation", "zq_varnel", "unified")

VELLMAR_RECORD_DEF(LocalMigrations, "LocalMigrations",
                   field<&LocalMigrations::codex_third_party_history_provider_bucket_v1_>("codexThirdPartyHistoryProviderBucketV1").array_optional(),
                   field<&LocalMigrations::codex_provider_template_v1_>("codexProviderTemplateV1").array_optional(),
                   field<&LocalMigrations::codex_official_history_unify_v1_>("codexOfficialHistoryUnifyV1").array_optional(),
                   field<&LocalMigrations::codex_legacy_official_history_bucket_v1_>("codexLegacyOfficialHistoryBucketV1").array_optional(),
                   field<&LocalMigrations::codex_quota_protection_default_on_v1_>("codexQuotaProtectionDefaultOnV1").array_optional())

VELLMAR_RECORD_DEF(AppSettings, "AppSettings",
                   field<&AppSettings::show_in_tray_>("showInTray").defaulted(),
                   field<&AppSettings::minimize_to_tray_on_close_>("minimizeToTrayOnClose").defaulted(),
                   field<&AppSettings::use_app_window_controls_>("useAppWindowControls").defaulted(),
                   field<&AppSettings::enable_claude_plugin_integration_>("enableClaudePluginIntegration").defaulted(),
                   field<&AppSettings::copilot_vscode_>("copilotVscode").defaulted(),
                   field<&AppSettings::skip_claude_onboarding_>("skipClaudeOnboarding").defaulted(),
                   field<&AppSettings::launch_on_startup_>("launchOnStartup").defaulted(),
                   field<&AppSettings::silent_startup_>("silentStartup").defaulted(),
                   field<&AppSettings::lightweight_mode_>("lightweightMode").defaulted(),
                   field<&AppSettings::enable_local_proxy_>("enableLocalProxy").defaulted(),
                   field<&AppSettings::enable_stack_mode_>("enableStackMode").defaulted(),
                   field<&AppSettings::proxy_confirmed_>("proxyConfirmed").array_optional(),
                   field<&AppSettings::usage_confirmed_>("usageConfirmed").array_optional(),
                   field<&AppSettings::usage_dashboard_refresh_interval_ms_>("usageDashboardRefreshIntervalMs").array_optional(),
                   field<&AppSettings::usage_display_>("usageDisplay").array_optional(),
                   field<&AppSettings::session_auto_sync_enabled_>("sessionAutoSyncEnabled").defaulted(),
                   field<&AppSettings::session_content_search_enabled_>("sessionContentSearchEnabled").defaulted(),
                   field<&AppSettings::enable_failover_toggle_>("enableFailoverToggle").defaulted(),
                   field<&AppSettings::show_profile_switcher_>("showProfileSwitcher").defaulted(),
                   field<&AppSettings::show_provider_search_>("showProviderSearch").defaulted(),
                   field<&AppSettings::check_tool_updates_on_startup_>("checkToolUpdatesOnStartup").defaulted(),
                   field<&AppSettings::auto_update_enabled_>("autoUpdateEnabled").defaulted(),
                   field<&AppSettings::native_tray_menu_>("nativeTrayMenu").defaulted(),
                   field<&AppSettings::preserve_codex_official_auth_on_switch_>("preserveCodexOfficialAuthOnSwitch").defaulted(),
                   field<&AppSettings::codex_quota_protection_>("codexQuotaProtection").defaulted(),
                   field<&AppSettings::codex_proxy_without_official_login_>("codexProxyWithoutOfficialLogin").defaulted(),
                   field<&AppSettings::unify_codex_session_history_>("unifyCodexSessionHistory").defaulted(),
                   field<&AppSettings::unify_codex_migrate_existing_>("unifyCodexMigrateExisting").array_optional(),
                   field<&AppSettings::codex_stack_classic_tools_>("codexStackClassicTools").defaulted(),
                   field<&AppSettings::codex_stack_subagent_model_>("codexStackSubagentModel").array_optional(),
                   field<&AppSettings::codex_stack_subagent_reasoning_effort_>("codexStackSubagentReasoningEffort").array_optional(),
                   field<&AppSettings::codex_stack_auto_review_model_>("codexStackAutoReviewModel").array_optional(),
                   field<&AppSettings::failover_confirmed_>("failoverConfirmed").array_optional(),
                   field<&AppSettings::first_run_notice_confirmed_>("firstRunNoticeConfirmed").array_optional(),
                   field<&AppSettings::new_layout_notice_confirmed_>("newLayoutNoticeConfirmed").array_optional(),
                   field<&AppSettings::whats_new_seen_version_>("whatsNewSeenVersion").array_optional(),
                   field<&AppSettings::common_config_confirmed_>("commonConfigConfirmed").array_optional(),
                   field<&AppSettings::language_>("language").array_optional(),
                   field<&AppSettings::quota_display_>("quotaDisplay").array_optional(),
                   field<&AppSettings::official_quota_manual_only_>("officialQuotaManualOnly").defaulted().omit_if_false(),
                   field<&AppSettings::visible_apps_>("visibleApps").array_optional(),
                   field<&AppSettings::app_order_>("appOrder").array_optional(),
                   field<&AppSettings::claude_config_dir_>("claudeConfigDir").array_optional(),
                   field<&AppSettings::codex_config_dir_>("codexConfigDir").array_optional(),
                   field<&AppSettings::gemini_config_dir_>("geminiConfigDir").array_optional(),
                   field<&AppSettings::grok_config_dir_>("grokConfigDir").array_optional(),
                   field<&AppSettings::opencode_config_dir_>("opencodeConfigDir").array_optional(),
                   field<&AppSettings::openclaw_config_dir_>("openclawConfigDir").array_optional(),
                   field<&AppSettings::hermes_config_dir_>("hermesConfigDir").array_optional(),
                   field<&AppSettings::pi_config_dir_>("piConfigDir").array_optional(),
                   field<&AppSettings::omp_config_dir_>("ompConfigDir").array_optional(),
                   field<&AppSettings::dsh_config_dir_>("dshConfigDir").array_optional(),
                   field<&AppSettings::zcode_config_dir_>("zcodeConfigDir").array_optional(),
                   field<&AppSettings::current_provider_claude_>("currentProviderClaude").array_optional(),
                   field<&AppSettings::current_provider_claude_desktop_>("currentProviderClaudeDesktop").array_optional(),
                   field<&AppSettings::current_provider_codex_>("currentProviderCodex").array_optional(),
                   field<&AppSettings::current_provider_gemini_>("currentProviderGemini").array_optional(),
                   field<&AppSettings::current_provider_grokbuild_>("currentProviderGrokbuild").array_optional(),
                   field<&AppSettings::current_provider_opencode_>("currentProviderOpencode").array_optional(),
                   field<&AppSettings::current_provider_openclaw_>("currentProviderOpenclaw").array_optional(),
                   field<&AppSettings::current_provider_hermes_>("currentProviderHermes").array_optional(),
                   field<&AppSettings::current_provider_agy_>("currentProviderAgy").array_optional(),
                   field<&AppSettings::current_provider_copilot_>("currentProviderCopilot").array_optional(),
                   field<&AppSettings::current_provider_zcode_>("currentProviderZcode").array_optional(),
                   field<&AppSettings::proxy_client_host_>("proxyClientHost").array_optional(),
                   field<&AppSettings::skill_sync_method_>("skillSyncMethod").defaulted(),
                   field<&AppSettings::skill_storage_location_>("skillStorageLocation").defaulted(),
                   field<&AppSettings::webdav_sync_>("webdavSync").array_optional(),
                   field<&AppSettings::s3_sync_>("s3Sync").array_optional(),
                   field<&AppSettings::webdav_backup_>("webdavBackup").array_optional(),
                   field<&AppSettings::backup_interval_hours_>("backupIntervalHours").array_optional(),
                   field<&AppSettings::backup_retain_count_>("backupRetainCount").array_optional(),
                   field<&AppSettings::backup_max_total_mb_>("backupMaxTotalMb").array_optional(),
                   field<&AppSettings::preferred_terminal_>("preferredTerminal").array_optional(),
                   field<&AppSettings::local_migrations_>("localMigrations").array_optional())

// ---- validation ----

void validate_codex_quota_protection(const CodexQuotaProtection& protection) {
  auto ok = [](std::uint8_t t) { return t >= 1 && t <= 99; };
  if (!ok(protection.five_hour_threshold_) || !ok(protection.weekly_threshold_)) {
    throw AppError::config(std::string(codex_quota_threshold_error));
  }
}

// ---- normalisation ----

namespace {

// The code points of Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the valid UTF-8 sequence at s[i] (length n, from text::utf8_sequence_length).
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Trims Unicode white space at both ends.
std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = text::utf8_sequence_length(s, begin);
    if (n == 0 || !is_unicode_space(code_point_at(s, begin, n))) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // step back to the start of the last sequence (at most 4 bytes)
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t n = text::utf8_sequence_length(s, start);
    if (n == 0 || start + n != end || !is_unicode_space(code_point_at(s, start, n))) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

void trim_in_place(std::string& s) { s = trim_unicode(s); }

void trim_optional(std::optional<std::string>& s) {
  if (!s) return;
  trim_in_place(*s);
  if (s->empty()) s.reset();
}

}  // namespace

void WebDavSyncSettings::normalize() {
  trim_in_place(base_url_);
  trim_in_place(username_);
  trim_in_place(remote_root_);
  trim_in_place(profile_);
  if (remote_root_.empty()) remote_root_ = default_sync_remote_root;
  if (profile_.empty()) profile_ = default_sync_profile;
}

void S3SyncSettings::normalize() {
  trim_in_place(region_);
  trim_in_place(bucket_);
  trim_in_place(access_key_id_);
  trim_in_place(endpoint_);
  trim_in_place(remote_root_);
  trim_in_place(profile_);
  trim_in_place(preset_);
  if (remote_root_.empty()) remote_root_ = default_sync_remote_root;
  if (profile_.empty()) profile_ = default_sync_profile;
}

void AppSettings::normalize() {
  for (const AppSettingsToolFields& row : APP_SETTINGS_TOOL_FIELDS)
    if (row.config_dir) trim_optional(this->*row.config_dir);
  if (language_) {
    trim_in_place(*language_);
    if (std::find(std::begin(supported_languages), std::end(supported_languages), *language_) ==
        std::end(supported_languages)) {
      language_.reset();
    }
  }
  if (quota_display_) {
    trim_in_place(*quota_display_);
    if (*quota_display_ != "left" && *quota_display_ != "used") quota_display_.reset();
  }
  if (webdav_sync_) {
    webdav_sync_->normalize();
    if (webdav_sync_->base_url_.empty() && webdav_sync_->username_.empty() && webdav_sync_->password_.empty()) {
      webdav_sync_.reset();
    }
  }
  if (s3_sync_) {
    s3_sync_->normalize();
    if (s3_sync_->region_.empty() && s3_sync_->bucket_.empty() && s3_sync_->access_key_id_.empty() &&
        s3_sync_->secret_access_key_.empty()) {
      s3_sync_.reset();
    }
  }
}

// ---- per-application fields ----

namespace {

constexpr bool tool_fields_in_app_order() {
  for (std::size_t i = 0; i < APP_SETTINGS_TOOL_FIELDS.size(); ++i)
    if (static_cast<std::size_t>(APP_SETTINGS_TOOL_FIELDS[i].app) != i) return false;
  return true;
}
static_assert(tool_fields_in_app_order(), "every AppType has its settings row, in order");

template <class S>
auto config_dir_field_of(S& s, model::AppType app) -> decltype(&s.claude_config_dir_) {
  auto field = app_settings_tool_fields(app).config_dir;
  return field ? &(s.*field) : nullptr;
}

template <class S>
auto current_provider_field_of(S& s, model::AppType app) -> decltype(&s.current_provider_claude_) {
  auto field = app_settings_tool_fields(app).current_provider;
  return field ? &(s.*field) : nullptr;
}

}  // namespace

std::optional<std::string>* config_dir_override_field(AppSettings& s, model::AppType app) {
  return config_dir_field_of(s, app);
}
const std::optional<std::string>* config_dir_override_field(const AppSettings& s, model::AppType app) {
  return config_dir_field_of(s, app);
}
std::optional<std::string>* current_provider_field(AppSettings& s, model::AppType app) {
  return current_provider_field_of(s, app);
}
const std::optional<std::string>* current_provider_field(const AppSettings& s, model::AppType app) {
  return current_provider_field_of(s, app);
}

// ---- reading and writing ----

AppSettings settings_from_text(std::string_view text) { return model::from_text<AppSettings>(text); }
AppSettings settings_from_value(const json::value& v) { return model::from_value<AppSettings>(v); }
std::string settings_to_pretty_text(const AppSettings& s) { return model::to_pretty_text(s); }
std::string settings_to_compact_text(const AppSettings& s) { return model::to_text(s); }

std::string redact_decode_message(std::string_view m) {
  static constexpr std::string_view kept_before_tick[] = {"missing field ", "duplicate field "};
  static constexpr std::string_view expectation = ", expected ";
  auto ends_with = [](const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && std::string_view(s).substr(s.size() - tail.size()) == tail;
  };
  std::string out;
  out.reserve(m.size());
  std::size_t i = 0;
  while (i < m.size()) {
    char c = m[i];
    bool redacted = false;
    if (c == '`') {
      std::size_t close = m.find('`', i + 1);
      // an unknown variant may itself hold backticks: it ends where the expectation begins
      if (ends_with(out, "unknown variant ")) close = m.rfind("`, expected ");
      if (close == std::string_view::npos || close < i + 1) close = m.size() - 1;
      bool keep = false;
      for (std::string_view k : kept_before_tick) keep = keep || ends_with(out, k);
      if (keep) {
        out.append(m.substr(i, close - i + 1));
      } else {
        out += "`…`";
        redacted = true;
      }
      i = close + 1;
    } else if (c == '"' && ends_with(out, "string ")) {
      // a quoted string value: skip to its closing quote, past escaped ones
      std::size_t j = i + 1;
      while (j < m.size() && m[j] != '"') j += (m[j] == '\\') ? 2 : 1;
      out += "\"…\"";
      i = std::min(j + 1, m.size());
      redacted = true;
    } else {
      out.push_back(c);
      ++i;
    }
    // what follows a value is the expectation, which names kinds and known names only
    if (redacted && m.substr(i, expectation.size()) == expectation) {
      out.append(m.substr(i));
      break;
    }
  }
  return out;
}

}  // namespace vellmar::settings
