// Making a provider live in Grok Build: its model table merged into Grok Build's config.toml as one
// journaled live operation (mode/operation.h) of the application "grokbuild".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/direct/grokbuild_login.h"

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct Provider;
}

namespace vellmar::services::direct {

// What a Grok Build write did: the files it replaced, in order.
struct GrokBuildLiveOutcome {
  std::vector<std::string> written_;
};

// Projects `target` (an official provider writes no model table) and merges it into config.toml: the
// target's table and `models.default` are written, the table that `previous` (the provider the file holds
// now) wrote and any table marked with the proxy placeholder are removed, and the user's models, keys and
// comments stay byte for byte. The file is written owner-only as one journaled operation labelled
// "switch" with `switch_id` (which becomes current on publishing) and "apply" without one.
//
// The projection's error is thrown before anything is locked or written. Takes the "grokbuild" operation
// lock and first finishes an earlier unfinished operation. Throws AppError; a config.toml that does not
// parse is left untouched.
//
// `login` (from prepare_grok_login) adds, in this order after config.toml, Grok Build's `auth.json`
// (owner-only; refused as a concurrent change when it no longer shows the identity seen while preparing)
// and the login stash, so that a crash replays or rolls back the sign-in and its stash together.
GrokBuildLiveOutcome grokbuild_apply_provider_live(const database::Database& db, const model::Provider* previous,
                                                   const model::Provider& target,
                                                   std::optional<std::string_view> switch_id,
                                                   const std::optional<PreparedGrokLogin>& login = std::nullopt);

}  // namespace vellmar::services::direct
