// Writing Claude's current official card into Claude Code's settings again, after the account commands
// removed or signed out Claude accounts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellmar::database {
class Database;
}

namespace vellmar::services::direct {

// Holds Claude's switch lock throughout. Nothing is written while Claude is routed through the proxy, when
// it has no current provider, when that provider is gone from the database or is not the official card.
// Never throws: a failure comes back as its display text, the files left as the failing step left them.
std::optional<std::string> claude_official_login_command(const database::Database& db);

// The tool's configuration-directory override lies on a WSL share. An unknown id is false.
bool tool_runs_in_wsl(std::string_view app_id);

}  // namespace vellmar::services::direct
