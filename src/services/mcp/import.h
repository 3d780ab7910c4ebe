// Importing the MCP servers the tools already declare into the server list. The import never writes a
// tool's file and never changes the definition of a server that is stored already.
//
// Two kinds of importers: the working-map importers (Claude Code, Codex, Gemini CLI, Grok Build, OpenCode,
// Hermes, ZCode) fill a fresh in-memory map that `merge_mcp_import` saves here; the direct importers (the
// other chain tools) compare with the stored servers and save themselves. `McpService::import_from_app`
// and `McpService::import_from_all_apps` (mcp_service.h) are the entry points.
#pragma once

#include <array>
#include <cstddef>

#include "model/app_type.h"

namespace vellmar::app {
struct MultiAppConfig;
}
namespace vellmar::database {
class Database;
}

namespace vellmar::services::mcp {

// The order of the all-applications import.
inline constexpr std::array<app::AppType, 16> MCP_IMPORT_ORDER = {
    app::AppType::Claude,    app::AppType::Codex, app::AppType::Gemini,    app::AppType::GrokBuild,
    app::AppType::OpenCode,  app::AppType::Hermes, app::AppType::MCode,    app::AppType::Kimi,
    app::AppType::CodeBuddy, app::AppType::Dsh,   app::AppType::WorkBuddy, app::AppType::Agy,
    app::AppType::Pi,        app::AppType::Omp,   app::AppType::Copilot,   app::AppType::ZCode};

// Saves the servers of a working-map importer's target for `app`: an id whose stored row cannot be read is
// skipped with a warning; a stored server only gets `app`'s flag set (its definition and other fields stay); a new
// one is saved as the importer built it. Answers the number of new servers. A failed save is thrown; the
// servers saved before stay.
std::size_t merge_mcp_import(const database::Database& db, app::AppType app, const app::MultiAppConfig& target);

}  // namespace vellmar::services::mcp
