// The key-value `settings` table: generic reads and writes and the typed keys that the data layer owns
// (operations declared on `Database` in database.h). Records: model/feature_config.h.
#pragma once

#include <string_view>

#include "database/database.h"
#include "model/feature_config.h"

namespace vellmar::database {

inline constexpr std::string_view LOG_CONFIG_KEY = "log_config";
inline constexpr std::string_view RECTIFIER_CONFIG_KEY = "rectifier_config";
inline constexpr std::string_view OPTIMIZER_CONFIG_KEY = "optimizer_config";
inline constexpr std::string_view PRIVACY_FILTER_CONFIG_KEY = "privacy_filter_config";
inline constexpr std::string_view COPILOT_OPTIMIZER_CONFIG_KEY = "copilot_optimizer_config";
inline constexpr std::string_view COMMON_CONFIG_LEGACY_MIGRATED_KEY = "common_config_legacy_migrated_v1";
inline constexpr std::string_view GLOBAL_PROXY_URL_KEY = "global_proxy_url";

// Whether `key` is read through the settings cache (the four feature-switch keys).
bool is_cached_setting_key(std::string_view key);

}  // namespace vellmar::database
