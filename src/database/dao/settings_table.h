// The key-value `settings` table: generic reads and writes and the typed keys that the data layer owns
// (`SettingsTable`). Records: model/feature_config.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/feature_config.h"
#include "model/app_type.h"

namespace vellmar::database {

class Database;

inline constexpr std::string_view LOG_CONFIG_KEY = "log_config";
inline constexpr std::string_view RECTIFIER_CONFIG_KEY = "rectifier_config";
inline constexpr std::string_view OPTIMIZER_CONFIG_KEY = "optimizer_config";
inline constexpr std::string_view PRIVACY_FILTER_CONFIG_KEY = "privacy_filter_config";
inline constexpr std::string_view COPILOT_OPTIMIZER_CONFIG_KEY = "copilot_optimizer_config";
inline constexpr std::string_view COMMON_CONFIG_LEGACY_MIGRATED_KEY = "common_config_legacy_migrated_v1";
inline constexpr std::string_view GLOBAL_PROXY_URL_KEY = "global_proxy_url";

// Whether `key` is read through the settings cache (the four feature-switch keys).
bool is_cached_setting_key(std::string_view key);

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class SettingsTable {
 public:
  explicit SettingsTable(const Database& db) : db_(db) {}

  std::optional<std::string> get_setting(std::string_view key) const;
  // Through the settings cache for the four feature-switch keys, directly for every other key.
  std::optional<std::string> get_setting_cached(std::string_view key) const;
  void set_setting(std::string_view key, std::string_view value) const;
  void delete_setting(std::string_view key) const;
  // "1" and "true" are true; a missing row is false.
  bool get_bool_setting(std::string_view key) const;
  model::LogConfig get_log_config() const;
  void set_log_config(const model::LogConfig& config) const;
  model::RectifierConfig get_rectifier_config() const;
  void set_rectifier_config(const model::RectifierConfig& config) const;
  model::OptimizerConfig get_optimizer_config() const;
  void set_optimizer_config(const model::OptimizerConfig& config) const;
  model::PrivacyFilterConfig get_privacy_filter_config() const;
  void set_privacy_filter_config(const model::PrivacyFilterConfig& config) const;
  model::CopilotOptimizerConfig get_copilot_optimizer_config() const;
  std::optional<std::string> get_current_profile_id(std::string_view app_id) const;
  void set_current_profile_id(std::string_view app_id, const std::optional<std::string>& profile_id) const;
  std::optional<std::string> get_common_config_snippet(model::AppType app) const;
  void set_common_config_snippet(model::AppType app, const std::optional<std::string>& snippet) const;
  bool is_common_config_cleared(model::AppType app) const;
  void set_common_config_cleared(model::AppType app, bool cleared) const;
  // True when no snippet is stored and the cleared flag is not set.
  bool get_common_config_state(model::AppType app) const;
  bool is_common_config_legacy_migrated() const;
  void set_common_config_legacy_migrated(bool migrated) const;
  // Stores the trimmed URL; none or blank deletes the key.
  void set_global_proxy_url(const std::optional<std::string>& url) const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
