// Reading a Codex provider's stored config.toml text for its credentials: the bearer token of the active
// provider, and whether the provider runs on the official Codex login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellmar::model {
struct Provider;
}

namespace vellmar::tools {

// The model_provider ids Codex builds in.
bool is_codex_builtin_provider_id(std::string_view id);

// The bearer token the config gives its active provider, trimmed and non-blank: "experimental_bearer_token"
// of the `model_providers` table named by `model_provider`, or the top-level one when no provider (or a
// built-in one) is named or that table has none. None when the text does not mention the key, does not
// parse, or holds no such token.
std::optional<std::string> codex_provider_auth_source(std::string_view config_text);

// Whether a Codex provider runs on the official Codex login: the official provider, or one bound to a
// Codex login account that brings no endpoint and no key of its own.
bool is_codex_official_auth(const model::Provider& provider);

}  // namespace vellmar::tools
