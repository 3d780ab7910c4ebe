// Placeholder bodies: the rules are filled in with the validation rules.
#include "services/provider/provider_validation.h"

namespace vellmar::services::provider {

void validate_provider_settings(model::AppType, const model::Provider&) {}
void normalize_claude_settings(model::AppType, model::Provider&) {}
void dedupe_usage_script_credentials(model::AppType, model::Provider&) {}
void validate_usage_script_interval(const model::UsageScript&) {}
void validate_codex_config_toml(std::string_view) {}
std::string normalize_base_url(std::string_view text) { return std::string(text); }

}  // namespace vellmar::services::provider
