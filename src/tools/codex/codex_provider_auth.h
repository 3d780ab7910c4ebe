// Reading a Codex provider's stored config.toml text for its credential: the bearer token of the active
// provider.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellmar::tools {

// The model_provider ids Codex builds in.
bool is_codex_builtin_provider_id(std::string_view id);

// The bearer token the config gives its active provider, trimmed and non-blank: "experimental_bearer_token"
// of the `model_providers` table named by `model_provider`, or the top-level one when no provider (or a
// built-in one) is named or that table has none. None when the text does not mention the key, does not
// parse, or holds no such token.
std::optional<std::string> codex_provider_auth_source(std::string_view config_text);

}  // namespace vellmar::tools
