// Making a stored OpenCode provider live: its entry in OpenCode's configuration, in the shape its settings
// (and its meta's format hint) say. Oh My OpenCode providers (category "omo" or "omo-slim") are not
// entries of the providers tables and are skipped.
#pragma once

namespace vellmar::model {
struct Provider;
}  // namespace vellmar::model

namespace vellmar::tools {

// Native fragments are written as they are (opencode_write_provider validates them). A legacy fragment
// without its own definition (a non-blank "npm" and a non-empty "models" object) may only name a provider
// the live configuration already has: otherwise AppError Localized
// "provider.opencode.custom_definition_required". A legacy fragment that does not decode as
// OpenCodeProviderConfig is still written (and logged as raw JSON) when it is an object with "npm" or
// "options"; otherwise AppError Message "OpenCode provider '{}' has invalid config structure for live
// config (must contain 'npm' or 'options')". The fragment's own JSON is written, never a re-encoding.
void opencode_apply_provider_live(const model::Provider& provider);

}  // namespace vellmar::tools
