// Taking a common configuration snippet's content back out of one provider's settings, in the form of the
// provider's tool (tools::CommonConfigSnippet, found through tools/registry).
#pragma once

#include <string>
#include <string_view>

#include "model/app_type.h"
#include "core/json.h"

namespace vellmar::services::provider {

// A new settings value without what the snippet contributes; the input is left unchanged. A blank snippet
// or an application without snippets gives a copy. Throws AppError Message for a snippet (or a Codex
// config.toml) that does not parse.
json::value strip_common_config_snippet(model::AppType app, const json::value& settings_config,
                                        std::string_view snippet);

// The common configuration snippet in `settings` (a provider's or the tool's live settings): the tool's
// text without what belongs to one provider and without credentials, "{}" when a JSON tool shares
// nothing; "" for a tool without snippets. Throws AppError Message when the tool's own text does not
// parse ("TOML parse error: ...").
std::string extract_common_config_snippet(model::AppType app, const json::value& settings);

}  // namespace vellmar::services::provider
