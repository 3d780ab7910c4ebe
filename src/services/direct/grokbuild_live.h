// Making a provider live in Grok Build: its model table merged into Grok Build's config.toml as one
// journaled live operation (mode/operation.h) of the application "grokbuild".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// parse is left untouched. The hand-over of the Grok sign-in is not part of this write.
GrokBuildLiveOutcome grokbuild_apply_provider_live(const database::Database& db, const model::Provider* previous,
                                                   const model::Provider& target,
                                                   std::optional<std::string_view> switch_id);

}  // namespace vellmar::services::direct
