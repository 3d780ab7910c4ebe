// Pointing Claude Desktop at a provider through its own files: the main config, the gateway config, the
// program's profile in the config library and the library index, all edited in one journaled live
// operation (mode/operation.h) of the application "claude-desktop".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "mode/state.h"

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct Provider;
}

namespace vellmar::services::direct {

// One Claude Desktop write labelled `op`. `direct` off: no file is touched; the operation only publishes
// `commit` (and records the files' fingerprints). On: `settings` (the gateway settings of
// tools::claude_desktop_direct_projection) puts Claude Desktop in gateway mode, four files; none puts it
// back to its built-in service, three files, and the profile as a fourth only when it exists. Every file is
// written owner-only. Takes the "claude-desktop" operation lock and first finishes an earlier unfinished
// operation (refusing with "live.recovered_before_write" when that rolled files forward). Answers the files
// replaced, in order. Throws AppError; settings the way back could not undo are refused before anything
// is locked.
std::vector<std::string> write_claude_desktop_direct(const database::Database& db, std::string_view op, bool direct,
                                                     const std::optional<json::value>& settings,
                                                     const mode::PendingTarget& commit);

// The direct projection of `provider` (none for the official card) written with write_claude_desktop_direct.
// `switch_id` given: labelled "switch", that provider made current on publishing; none: "apply". A
// provider that cannot go direct is refused before anything is written.
std::vector<std::string> claude_desktop_apply_direct_provider(const database::Database& db,
                                                              const model::Provider& provider,
                                                              std::optional<std::string_view> switch_id);

}  // namespace vellmar::services::direct
