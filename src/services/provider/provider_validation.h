// The one check every path that stores or activates a provider runs first, per application, and the two
// normalizers around it. Write paths call, in order: normalize_claude_settings, validate_provider_settings
// and, only when that passed, dedupe_usage_script_credentials.
#pragma once

#include <string>
#include <string_view>

#include "model/app_type.h"
#include "model/provider.h"
#include "model/usage_script.h"

namespace vellmar::services::provider {

// Read-only: throws the AppError of the first rule that fails (billing multiplier, icon, the
// application's own rules, usage-script interval).
void validate_provider_settings(model::AppType app, const model::Provider& provider);

// Claude only: fills the default model keys from the main and small-fast models and drops the latter.
void normalize_claude_settings(model::AppType app, model::Provider& provider);

// Drops usage-script credentials that only repeat the provider's own base URL and key.
void dedupe_usage_script_credentials(model::AppType app, model::Provider& provider);

// An auto-query interval above 1440 minutes is refused ("usage_script.interval_too_large").
void validate_usage_script_interval(const model::UsageScript& script);

// A non-blank Codex `config` text must parse as TOML (AppError Toml, path "config.toml").
void validate_codex_config_toml(std::string_view config);

// Trimmed, every trailing "/" removed.
std::string normalize_base_url(std::string_view text);

}  // namespace vellmar::services::provider
