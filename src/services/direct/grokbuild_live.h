// Making a provider live in Grok Build: its model table merged into Grok Build's config.toml as one
// journaled live operation (mode/operation.h) of the application "grokbuild", together with the tool's
// sign-in file and the login stash when the sign-in moves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/toml_helpers.h"
#include "mode/state.h"
#include "services/direct/grokbuild_login.h"
#include "tools/grokbuild/grokbuild_live.h"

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

// The model tables the program owned in config.toml before this write: the ids recorded with the
// application's live-state record ("written" tables) when there are any, else those of `previous` (none
// for no previous provider or an official one; its `models.default` when its projection fails). Reads
// live-state.json under its lock; throws AppError.
std::vector<std::string> grokbuild_owned_model_names(const model::Provider* previous);

// One journaled write of Grok Build's files, labelled `op`, publishing `commit`. The files, in order:
// - config.toml, when `settings` is given or `config_edits` holds changes: the editor's edits first (a
//   conflict under "refuse" fails the write), then the settings' model table merged in, removing the
//   tables the program wrote before (grokbuild_owned_model_names) and any marked with the proxy placeholder.
//   With settings, their model ids are recorded in the commit's "written" tables (unknown members of the
//   record kept), so that the next write knows what it owns;
// - auth.json, when `login` carries an auth edit (refused as a concurrent change when the file no longer
//   shows the identity seen while preparing);
// - the login stash, when `login` carries a stash edit (its bytes, or removed).
// All are written owner-only. Takes the "grokbuild" operation lock and first settles an earlier unfinished
// write (failing with "live.recovered_before_write" when that rolled something forward). Throws AppError.
GrokBuildLiveOutcome switch_grok_direct_login(const database::Database& db, std::string_view op,
                                              const model::Provider* previous,
                                              const std::optional<tools::GrokBuildProjection>& settings,
                                              mode::PendingTarget commit,
                                              const std::optional<formats::TomlEditorDiff>& config_edits,
                                              const std::optional<PreparedGrokLogin>& login);

// Projects `target` (an official provider writes no model table; the projection's error is thrown before
// anything is locked or written) and writes it with switch_grok_direct_login as "switch" with `switch_id`
// (which becomes current on publishing) or "apply" without one. `config_edits` are the provider editor's
// edits of config.toml; `login` comes from prepare_grok_login. The user's models, keys and comments stay
// byte for byte; a config.toml that does not parse is left untouched. Throws AppError.
GrokBuildLiveOutcome grokbuild_apply_provider_live(const database::Database& db, const model::Provider* previous,
                                                   const model::Provider& target,
                                                   std::optional<std::string_view> switch_id,
                                                   const std::optional<PreparedGrokLogin>& login = std::nullopt,
                                                   const std::optional<formats::TomlEditorDiff>& config_edits = std::nullopt);

// Only the editor's edits of config.toml, as an "apply" that changes no current provider. Nothing is done
// without changes. Throws AppError.
GrokBuildLiveOutcome grokbuild_apply_config_edits(const database::Database& db, const formats::TomlEditorDiff& edits);

}  // namespace vellmar::services::direct
