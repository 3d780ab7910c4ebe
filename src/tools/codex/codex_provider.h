// What the routing code asks of a Codex provider's stored settings: the models its catalog declares,
// whether it runs on the official ChatGPT login, and whether its configuration can be routed at all.
//
// A Codex provider's `settingsConfig` is an object with an `auth` object (the login file) and a `config`
// string (the text of config.toml); its model catalog settings sit under `modelCatalog.models`.
#pragma once

#include "core/json.h"
#include "model/provider.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::tools {

// The model ids of the provider's Codex model catalog, in order: each `modelCatalog.models` entry's
// trimmed non-empty "model" (a repeated id counts once). The configured top-level "model" of
// `config_text` joins them: "copilot-fusion-auto" (also written with "[1m]") goes first unless listed,
// any other model stands alone when the settings list none.
std::vector<std::string> codex_declared_models(const json::value& settings, std::string_view config_text);

// The provider runs on the official ChatGPT login rather than on a key and endpoint of its own: the
// built-in "codex-official" provider, or one bound to a Codex OAuth account that names no endpoint of
// its own.
bool is_codex_official_auth(const model::Provider& provider);

// GitHub Copilot's automatic model choice.
inline constexpr std::string_view CODEX_COPILOT_FUSION_AUTO = "copilot-fusion-auto";
// The id, without a "[1m]" suffix, is exactly "copilot-fusion-auto".
bool is_copilot_fusion_auto(std::string_view id);

// The problem that keeps the provider's configuration from being routed, as display text; none when
// there is none: the error of rendering its settings into Codex's live projection (settings that are not
// an object or lack "auth", an unparsable `config` text, a selected provider without its table, an API
// key that would fall back to the login in auth.json).
std::optional<std::string> codex_provider_config_problem(const model::Provider& provider);

}  // namespace vellmar::tools
