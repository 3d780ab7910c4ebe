// Taking a common configuration snippet's content back out of one provider's settings, in the form of the
// provider's tool (tools::CommonConfigSnippet, found through tools/registry).
#pragma once

#include <string>
#include <string_view>

#include "model/app_type.h"
#include "core/json.h"

namespace vellmar::database {
class Database;
}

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

// The snippet of the application's current provider's settings. Throws AppError Message "No current
// provider" (always for the additive applications) or "Provider {id} not found", and the database's and
// the extraction's errors.
std::string extract_common_config_from_current(const database::Database& db, model::AppType app);

// Providers stored before the common-config option existed may carry the snippet in their own settings:
// each provider of `app` whose `commonConfigEnabled` is unset and whose settings hold the snippet gets the
// option set and the snippet's content taken out of its settings (a failure there is logged and the
// settings stay), then is saved. Nothing for an additive application or a blank snippet. The first save
// error is thrown (providers saved before it stay saved).
void migrate_legacy_common_config(const database::Database& db, model::AppType app, std::string_view snippet);

// Folds the application's stored snippet into its providers (migrate_legacy_common_config); nothing for
// an additive application or without a non-blank snippet. Throws the database's AppError.
void normalize_common_config_for_app(const database::Database& db, model::AppType app);

}  // namespace vellmar::services::provider
