// Making a provider live in Claude Code: its owned settings merged into Claude Code's settings file as one
// journaled live operation (mode/operation.h) of the application "claude".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json_patch.h"
#include "mode/state.h"

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct Provider;
}

namespace vellmar::services::direct {

// What a Claude write did: the files it replaced, in order (empty when the file already held the result).
struct ClaudeLiveOutcome {
  std::vector<std::string> written_;
};

// Merges the provider-owned parts of `target`'s settings into the Claude settings file (every owned key
// the target does not carry is removed; the user's keys and variables stay, in their order) and writes it
// owner-only as one journaled operation. `switch_id` given: the operation is labelled "switch" and makes
// that provider current when it publishes; none: it is labelled "apply" and the current provider stays.
// `previous` is the provider whose settings the file holds now; the merge takes out whatever owned key it
// left, so only the target decides the result.
//
// Takes the "claude" operation lock for the whole write and first finishes an earlier unfinished
// operation (failing with "live.recovered_before_write" when that rolled files forward). Throws AppError:
// a settings file that does not parse or whose root is not an object is left untouched.
ClaudeLiveOutcome claude_apply_provider_live(const database::Database& db, const model::Provider* previous,
                                             const model::Provider& target, std::optional<std::string_view> switch_id);

// The journaled write of Claude Code's settings file with a ready patch, labelled `op`. Unless `op` is
// "detach", a managed env member the patch removes while it holds a non-blank value is set to "" instead and
// listed in claude-tombstones.json before the write; its removal is scheduled 10 s after the write. The
// file is written owner-only. `commit` is published once the file is in place. Takes the "claude"
// operation lock and first finishes an earlier unfinished operation (then refusing with
// "live.recovered_before_write"). No patch: nothing is written, only `commit` published. Answers the files
// replaced. Throws AppError.
std::vector<std::string> switch_claude_direct(const database::Database& db, std::string_view op,
                                              std::optional<formats::JsonPatch> patch, const mode::PendingTarget& commit);

}  // namespace vellmar::services::direct
