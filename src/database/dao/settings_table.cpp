#include "database/dao/settings_table.h"

#include <fmt/format.h>

#include "core/text.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "database/read_cache.h"

namespace vellmar::database {

using model::AppType;

bool is_cached_setting_key(std::string_view key) {
  return key == RECTIFIER_CONFIG_KEY || key == OPTIMIZER_CONFIG_KEY || key == PRIVACY_FILTER_CONFIG_KEY ||
         key == COPILOT_OPTIMIZER_CONFIG_KEY;
}

namespace {

std::string common_config_key(AppType app) { return fmt::format("common_config_{}", model::as_str(app)); }
std::string common_config_cleared_key(AppType app) {
  return fmt::format("common_config_{}_cleared", model::as_str(app));
}
std::string current_profile_key(std::string_view app_id) { return fmt::format("current_profile_id_{}", app_id); }

// The stored record, or its defaults when the key is not set. A stored text that does not read is an
// error with the record's message prefix; the row stays as it is.
template <class T>
T read_record(const std::optional<std::string>& text, std::string_view parse_prefix) {
  if (!text) return T{};
  try {
    return model::from_text<T>(*text);
  } catch (const model::DecodeError& e) {
    throw AppError::database(fmt::format("{}{}", parse_prefix, e.display()));
  }
}

template <class T>
std::string write_record(const T& record, std::string_view serialize_prefix) {
  try {
    return model::to_text(record);
  } catch (const std::exception& e) {
    throw AppError::database(fmt::format("{}{}", serialize_prefix, e.what()));
  }
}

}  // namespace

std::optional<std::string> SettingsTable::get_setting(std::string_view key) const {
  auto conn = db_.lock_conn();
  auto st = conn.prepare_cached("SELECT value FROM settings WHERE key = ?1");
  st->bind(1, key);
  if (!st->step()) return std::nullopt;
  return st->get_opt_text(0);  // a NULL value reads as not set
}

std::optional<std::string> SettingsTable::get_setting_cached(std::string_view key) const {
  if (!is_cached_setting_key(key)) return get_setting(key);
  return db_.caches().settings_by_key.get_or_load(std::string(key), [&] { return get_setting(key); });
}

void SettingsTable::set_setting(std::string_view key, std::string_view value) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
  st.bind(1, key).bind(2, value).run();
}

void SettingsTable::delete_setting(std::string_view key) const {
  auto conn = db_.lock_conn();
  Statement st(conn, "DELETE FROM settings WHERE key = ?1");
  st.bind(1, key).run();
}

bool SettingsTable::get_bool_setting(std::string_view key) const {
  auto value = get_setting_cached(key);
  return value && (*value == "true" || *value == "1");
}

model::LogConfig SettingsTable::get_log_config() const {
  return read_record<model::LogConfig>(get_setting(LOG_CONFIG_KEY), "解析日志配置失败: ");
}
void SettingsTable::set_log_config(const model::LogConfig& config) const {
  set_setting(LOG_CONFIG_KEY, write_record(config, "序列化日志配置失败: "));
}

model::RectifierConfig SettingsTable::get_rectifier_config() const {
  return read_record<model::RectifierConfig>(get_setting_cached(RECTIFIER_CONFIG_KEY), "解析整流器配置失败: ");
}
void SettingsTable::set_rectifier_config(const model::RectifierConfig& config) const {
  set_setting(RECTIFIER_CONFIG_KEY, write_record(config, "序列化整流器配置失败: "));
}

model::OptimizerConfig SettingsTable::get_optimizer_config() const {
  return read_record<model::OptimizerConfig>(get_setting_cached(OPTIMIZER_CONFIG_KEY), "解析优化器配置失败: ");
}
void SettingsTable::set_optimizer_config(const model::OptimizerConfig& config) const {
  set_setting(OPTIMIZER_CONFIG_KEY, write_record(config, "序列化优化器配置失败: "));
}

model::PrivacyFilterConfig SettingsTable::get_privacy_filter_config() const {
  return read_record<model::PrivacyFilterConfig>(get_setting_cached(PRIVACY_FILTER_CONFIG_KEY),
                                                 "解析隐私过滤器配置失败: ");
}
void SettingsTable::set_privacy_filter_config(const model::PrivacyFilterConfig& config) const {
  set_setting(PRIVACY_FILTER_CONFIG_KEY, write_record(config, "序列化隐私过滤器配置失败: "));
}

model::CopilotOptimizerConfig SettingsTable::get_copilot_optimizer_config() const {
  return read_record<model::CopilotOptimizerConfig>(get_setting_cached(COPILOT_OPTIMIZER_CONFIG_KEY),
                                                    "解析 Copilot 优化器配置失败: ");
}

std::optional<std::string> SettingsTable::get_current_profile_id(std::string_view app_id) const {
  return get_setting(current_profile_key(app_id));
}

void SettingsTable::set_current_profile_id(std::string_view app_id,
                                           const std::optional<std::string>& profile_id) const {
  if (profile_id) set_setting(current_profile_key(app_id), *profile_id);
  else delete_setting(current_profile_key(app_id));
}

std::optional<std::string> SettingsTable::get_common_config_snippet(AppType app) const {
  return get_setting(common_config_key(app));
}

void SettingsTable::set_common_config_snippet(AppType app, const std::optional<std::string>& snippet) const {
  if (snippet) set_setting(common_config_key(app), *snippet);
  else delete_setting(common_config_key(app));
}

bool SettingsTable::is_common_config_cleared(AppType app) const {
  auto value = get_setting(common_config_cleared_key(app));
  return value && *value == "true";
}

void SettingsTable::set_common_config_cleared(AppType app, bool cleared) const {
  if (cleared) set_setting(common_config_cleared_key(app), "true");
  else delete_setting(common_config_cleared_key(app));
}

bool SettingsTable::get_common_config_state(AppType app) const {
  if (get_common_config_snippet(app)) return false;
  return !is_common_config_cleared(app);
}

bool SettingsTable::is_common_config_legacy_migrated() const {
  auto value = get_setting(COMMON_CONFIG_LEGACY_MIGRATED_KEY);
  return value && *value == "true";
}

void SettingsTable::set_common_config_legacy_migrated(bool migrated) const {
  if (migrated) set_setting(COMMON_CONFIG_LEGACY_MIGRATED_KEY, "true");
  else delete_setting(COMMON_CONFIG_LEGACY_MIGRATED_KEY);
}

void SettingsTable::set_global_proxy_url(const std::optional<std::string>& url) const {
  std::string_view trimmed = url ? text::trim(*url) : std::string_view{};
  if (trimmed.empty()) delete_setting(GLOBAL_PROXY_URL_KEY);
  else set_setting(GLOBAL_PROXY_URL_KEY, trimmed);
}

}  // namespace vellmar::database
