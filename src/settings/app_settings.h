// The device-local settings record and the records nested in it, with their JSON forms.
//
// One field table per record (app_settings.cpp) gives every route the same form: settings.json (pretty),
// the answer of get_settings (compact) and the `settings` argument of save_settings (a value tree).
// Keys are matched exactly; unknown keys are skipped; a key given twice in JSON text fails; a missing
// key takes the default written here; null stands only for an absent optional value. A JSON array with
// the field values in declaration order is read like the object, and the choices also accept the
// one-member object {"copy": null}. Nothing writes either of those two forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_type.h"
#include "model/codex_records.h"
#include "model/record.h"

namespace vellmar::settings {

// ---- sync targets ----

// Outcome of the last synchronisation with a target; every member is optional.
struct WebDavSyncStatus {
  std::optional<std::int64_t> last_sync_at_;  // Unix seconds
  std::optional<std::string> last_error_;
  std::optional<std::string> last_error_source_;  // "manual" or "auto"
  std::optional<std::string> last_remote_etag_;
  std::optional<std::string> last_local_manifest_hash_;
  std::optional<std::string> last_remote_manifest_hash_;

  bool operator==(const WebDavSyncStatus&) const = default;
};
VELLMAR_RECORD(WebDavSyncStatus);

inline constexpr std::string_view default_sync_remote_root = "zq-varnel-sync";
inline constexpr std::string_view default_sync_profile = "default";

struct WebDavSyncSettings {
  bool enabled_ = false;
  bool auto_sync_ = false;
  std::string base_url_;
  std::string username_;
  std::string password_;  // secret
  std::string remote_root_{default_sync_remote_root};
  std::string profile_{default_sync_profile};
  std::string encryption_key_;  // secret; empty: no encryption
  WebDavSyncStatus status_;

  // Trims the non-secret texts and gives an empty remote root or profile its default back.
  void normalize();
  bool operator==(const WebDavSyncSettings&) const = default;
};
VELLMAR_RECORD(WebDavSyncSettings);

struct S3SyncSettings {
  bool enabled_ = false;
  bool auto_sync_ = false;
  std::string region_;
  std::string bucket_;
  std::string access_key_id_;
  std::string secret_access_key_;  // secret
  std::string endpoint_;
  std::string remote_root_{default_sync_remote_root};
  std::string profile_{default_sync_profile};
  std::string preset_;
  std::string encryption_key_;  // secret
  WebDavSyncStatus status_;

  void normalize();
  bool operator==(const S3SyncSettings&) const = default;
};
VELLMAR_RECORD(S3SyncSettings);

// ---- display records ----

// Which applications the web UI shows.
struct VisibleApps {
  bool claude_ = true;
  bool claude_desktop_ = true;  // "claude-desktop"; also read as "claudeDesktop" and "claude_desktop"
  bool codex_ = true;
  bool gemini_ = true;
  bool grokbuild_ = true;
  bool opencode_ = true;
  bool openclaw_ = true;
  bool hermes_ = false;
  bool pi_ = true;
  bool omp_ = false;
  bool mcode_ = true;
  bool kimi_ = true;
  bool dsh_ = true;
  bool agy_ = true;
  bool copilot_ = true;
  bool workbuddy_ = true;
  bool codebuddy_ = true;
  bool zcode_ = true;

  bool operator==(const VisibleApps&) const = default;
};
VELLMAR_RECORD(VisibleApps);

// Money and columns of the usage views. The maps are kept sorted by key and written that way; rates are
// written as floating-point numbers ("7.0").
struct UsageDisplaySettings {
  std::optional<std::string> currency_;
  std::map<std::string, double> exchange_rates_;
  std::optional<std::vector<std::string>> sidebar_today_items_;
  std::map<std::string, bool> request_log_columns_;
  std::optional<std::string> trend_chart_type_;
  std::optional<std::string> rate_source_;
  std::map<std::string, double> auto_exchange_rates_;
  std::optional<std::int64_t> rate_fetched_at_;  // Unix milliseconds
  std::optional<std::string> rate_provider_;

  bool operator==(const UsageDisplaySettings&) const = default;
};
VELLMAR_RECORD(UsageDisplaySettings);

// ---- quota protection, Copilot model sync, skill choices ----

// Pauses new official Codex requests near the quota limits. The reader takes thresholds 0 to 255; a
// settings update accepts only 1 to 99 (validate_codex_quota_protection).
struct CodexQuotaProtection {
  bool enabled_ = true;
  std::uint8_t five_hour_threshold_ = 95;
  std::uint8_t weekly_threshold_ = 98;

  bool operator==(const CodexQuotaProtection&) const = default;
};
VELLMAR_RECORD(CodexQuotaProtection);

inline constexpr std::string_view codex_quota_threshold_error = "Codex quota protection thresholds must be integers from 1 to 99";

// Succeeds when both thresholds lie in 1..99, whatever the switch; else throws AppError::Config with
// codex_quota_threshold_error.
void validate_codex_quota_protection(const CodexQuotaProtection& protection);

// The Copilot model sync into VS Code: the chatLanguageModels.json files to keep in sync.
struct SyncSettings {
  bool enabled_ = false;
  std::vector<std::string> targets_;

  bool operator==(const SyncSettings&) const = default;
};
VELLMAR_RECORD(SyncSettings);

enum class SyncMethod { Auto, Symlink, Copy };
VELLMAR_ENUM(SyncMethod);

enum class SkillStorageLocation { ZqVarnel, Unified };
VELLMAR_ENUM(SkillStorageLocation);

// ---- one-time migration markers ----

// The marker records are the model's own (model/codex_records.h); settings keep them in LocalMigrations.
using model::CodexLegacyOfficialHistoryBucketMigration;
using model::CodexOfficialHistoryUnifyMigration;
using model::CodexProviderTemplateMigration;
using model::CodexThirdPartyHistoryProviderBucketMigration;

struct LocalMigrations {
  std::optional<CodexThirdPartyHistoryProviderBucketMigration> codex_third_party_history_provider_bucket_v1_;
  std::optional<CodexProviderTemplateMigration> codex_provider_template_v1_;
  std::optional<CodexOfficialHistoryUnifyMigration> codex_official_history_unify_v1_;
  std::optional<CodexLegacyOfficialHistoryBucketMigration> codex_legacy_official_history_bucket_v1_;
  std::optional<bool> codex_quota_protection_default_on_v1_;

  bool operator==(const LocalMigrations&) const = default;
};
VELLMAR_RECORD(LocalMigrations);

// ---- the settings record ----

struct AppSettings {
  // window, tray and tool integrations
  bool show_in_tray_ = true;
  bool minimize_to_tray_on_close_ = true;
  bool use_app_window_controls_ = false;
  bool enable_claude_plugin_integration_ = false;
  SyncSettings copilot_vscode_;
  bool skip_claude_onboarding_ = false;
  // start-up and features
  bool launch_on_startup_ = false;
  bool silent_startup_ = false;
  bool lightweight_mode_ = false;
  bool enable_local_proxy_ = false;
  bool enable_stack_mode_ = false;
  // notices and usage display
  std::optional<bool> proxy_confirmed_;
  std::optional<bool> usage_confirmed_;
  std::optional<std::uint32_t> usage_dashboard_refresh_interval_ms_;
  std::optional<UsageDisplaySettings> usage_display_;
  // sessions, page options, updates and tray menu
  bool session_auto_sync_enabled_ = true;
  bool session_content_search_enabled_ = false;
  bool enable_failover_toggle_ = false;
  bool show_profile_switcher_ = false;
  bool show_provider_search_ = true;
  bool check_tool_updates_on_startup_ = false;
  bool auto_update_enabled_ = false;
  bool native_tray_menu_ = false;
  // Codex
  bool preserve_codex_official_auth_on_switch_ = false;
  CodexQuotaProtection codex_quota_protection_;
  bool codex_proxy_without_official_login_ = false;
  bool unify_codex_session_history_ = false;
  std::optional<bool> unify_codex_migrate_existing_;
  bool codex_stack_classic_tools_ = true;
  std::optional<std::string> codex_stack_subagent_model_;
  std::optional<std::string> codex_stack_subagent_reasoning_effort_;
  std::optional<std::string> codex_stack_auto_review_model_;
  // notices, language and application list
  std::optional<bool> failover_confirmed_;
  std::optional<bool> first_run_notice_confirmed_;
  std::optional<bool> new_layout_notice_confirmed_;
  std::optional<std::string> whats_new_seen_version_;
  std::optional<bool> common_config_confirmed_;
  std::optional<std::string> language_;
  std::optional<std::string> quota_display_;
  bool official_quota_manual_only_ = false;  // written only when true
  std::optional<VisibleApps> visible_apps_;
  std::optional<std::vector<std::string>> app_order_;
  // configuration-directory overrides
  std::optional<std::string> claude_config_dir_;
  std::optional<std::string> codex_config_dir_;
  std::optional<std::string> gemini_config_dir_;
  std::optional<std::string> grok_config_dir_;
  std::optional<std::string> opencode_config_dir_;
  std::optional<std::string> openclaw_config_dir_;
  std::optional<std::string> hermes_config_dir_;
  std::optional<std::string> pi_config_dir_;
  std::optional<std::string> omp_config_dir_;
  std::optional<std::string> dsh_config_dir_;
  std::optional<std::string> zcode_config_dir_;
  // current providers
  std::optional<std::string> current_provider_claude_;
  std::optional<std::string> current_provider_claude_desktop_;
  std::optional<std::string> current_provider_codex_;
  std::optional<std::string> current_provider_gemini_;
  std::optional<std::string> current_provider_grokbuild_;
  std::optional<std::string> current_provider_opencode_;
  std::optional<std::string> current_provider_openclaw_;
  std::optional<std::string> current_provider_hermes_;
  std::optional<std::string> current_provider_agy_;
  std::optional<std::string> current_provider_copilot_;
  std::optional<std::string> current_provider_zcode_;
  // proxy host, skills, sync, backups, terminal and migrations
  std::optional<std::string> proxy_client_host_;
  SyncMethod skill_sync_method_ = SyncMethod::Auto;
  SkillStorageLocation skill_storage_location_ = SkillStorageLocation::ZqVarnel;
  std::optional<WebDavSyncSettings> webdav_sync_;
  std::optional<S3SyncSettings> s3_sync_;
  std::optional<json::value> webdav_backup_;  // carried through unchanged; never sent to the web UI
  std::optional<std::uint32_t> backup_interval_hours_;
  std::optional<std::uint32_t> backup_retain_count_;
  std::optional<std::uint32_t> backup_max_total_mb_;
  std::optional<std::string> preferred_terminal_;
  std::optional<LocalMigrations> local_migrations_;

  // Trims the directory overrides (blank: absent), keeps only known languages and quota displays, and
  // normalises the sync records, dropping one whose credentials are all empty. Idempotent.
  void normalize();

  bool operator==(const AppSettings&) const = default;
};
VELLMAR_RECORD(AppSettings);

// The languages the UI and the tray know.
inline constexpr std::string_view supported_languages[] = {"zh", "zh-TW", "en", "de", "ja", "ko", "ru", "tr"};

// settings.json stores one field per tool for the configuration-directory overrides and the current
// providers: this table names each application's two fields, nullptr where it has none, in AppType order.
struct AppSettingsToolFields {
  model::AppType app;
  std::optional<std::string> AppSettings::*config_dir;
  std::optional<std::string> AppSettings::*current_provider;
};
inline constexpr std::array<AppSettingsToolFields, model::app_type_count> APP_SETTINGS_TOOL_FIELDS = {{
    {model::AppType::Claude, &AppSettings::claude_config_dir_, &AppSettings::current_provider_claude_},
    {model::AppType::ClaudeDesktop, nullptr, &AppSettings::current_provider_claude_desktop_},
    {model::AppType::Codex, &AppSettings::codex_config_dir_, &AppSettings::current_provider_codex_},
    {model::AppType::Gemini, &AppSettings::gemini_config_dir_, &AppSettings::current_provider_gemini_},
    {model::AppType::GrokBuild, &AppSettings::grok_config_dir_, &AppSettings::current_provider_grokbuild_},
    {model::AppType::OpenCode, &AppSettings::opencode_config_dir_, &AppSettings::current_provider_opencode_},
    {model::AppType::OpenClaw, &AppSettings::openclaw_config_dir_, &AppSettings::current_provider_openclaw_},
    {model::AppType::Hermes, &AppSettings::hermes_config_dir_, &AppSettings::current_provider_hermes_},
    {model::AppType::Pi, &AppSettings::pi_config_dir_, nullptr},
    {model::AppType::MCode, nullptr, nullptr},
    {model::AppType::Kimi, nullptr, nullptr},
    {model::AppType::Dsh, &AppSettings::dsh_config_dir_, nullptr},
    {model::AppType::Agy, nullptr, &AppSettings::current_provider_agy_},
    {model::AppType::Omp, &AppSettings::omp_config_dir_, nullptr},
    {model::AppType::Copilot, nullptr, &AppSettings::current_provider_copilot_},
    {model::AppType::WorkBuddy, nullptr, nullptr},
    {model::AppType::CodeBuddy, nullptr, nullptr},
    {model::AppType::ZCode, &AppSettings::zcode_config_dir_, &AppSettings::current_provider_zcode_},
}};

constexpr const AppSettingsToolFields& app_settings_tool_fields(model::AppType app) {
  return APP_SETTINGS_TOOL_FIELDS[static_cast<std::size_t>(app)];
}

// Whether the application has a configuration-directory override field (claude, codex, gemini,
// grokbuild, opencode, openclaw, hermes, pi, omp, dsh, zcode).
constexpr bool has_config_dir_setting(model::AppType app) { return app_settings_tool_fields(app).config_dir != nullptr; }

// The configuration-directory override field of an application (claude, codex, gemini, grokbuild,
// opencode, openclaw, hermes, pi, omp, dsh, zcode); nullptr for the other seven.
std::optional<std::string>* config_dir_override_field(AppSettings& s, model::AppType app);
const std::optional<std::string>* config_dir_override_field(const AppSettings& s, model::AppType app);
// The current-provider field of an application (claude, claude-desktop, codex, gemini, grokbuild,
// opencode, openclaw, hermes, agy, copilot, zcode); nullptr for the other seven.
std::optional<std::string>* current_provider_field(AppSettings& s, model::AppType app);
const std::optional<std::string>* current_provider_field(const AppSettings& s, model::AppType app);

// ---- reading and writing ----

// From the text of settings.json; throws model::DecodeError (with the position).
AppSettings settings_from_text(std::string_view text);
// From a value tree (the save_settings argument, the salvage of a damaged file); throws model::DecodeError.
AppSettings settings_from_value(const json::value& v);
// The pretty form of settings.json (the caller blanks the secrets first) and the compact form of answers.
std::string settings_to_pretty_text(const AppSettings& s);
std::string settings_to_compact_text(const AppSettings& s);

// A decoder message fit for a log line or an error text: the keys and kinds stay, every value quoted in
// it ("string \"...\"", "integer `5`", "unknown variant `x`") is replaced by "…". Field names in
// "missing field `k`" and "duplicate field `k`" are keys and stay.
std::string redact_decode_message(std::string_view message);

}  // namespace vellmar::settings
