// The base URL and API key a provider's requests use, read from its settings in the shape of the
// application's own files; the usage and balance queries and the usage-script clean-up share it.
#pragma once

#include <string>

#include "model/app_type.h"
#include "model/provider.h"

namespace vellmar::services::provider {

struct ProviderCredentials {
  std::string base_url;  // trailing "/" removed; empty when the settings have none
  std::string api_key;   // empty when the settings have none
};

// Per application: claude and claude-desktop env ANTHROPIC_BASE_URL and ANTHROPIC_AUTH_TOKEN (else
// ANTHROPIC_API_KEY); codex auth OPENAI_API_KEY and the base_url of the `config` text's provider table;
// gemini and agy env GOOGLE_GEMINI_BASE_URL and GEMINI_API_KEY; grokbuild the default model table of the
// `config` text; opencode, mcode and dsh options.baseURL and options.apiKey; kimi provider.base_url and
// provider.api_key; hermes base_url and api_key; openclaw, pi, omp and zcode baseUrl and apiKey; copilot
// provider.baseUrl and provider.apiKey (else the COPILOT_PROVIDER_ env pair); codebuddy url and apiKey;
// workbuddy the first model's url (else the card's) and apiKey. Missing values are empty. Never throws.
ProviderCredentials extract_provider_credentials(const model::Provider& provider, model::AppType app);

}  // namespace vellmar::services::provider
