// Importing the MCP servers the tools already declare into the server list. The import never writes a
// tool's file and never changes the definition of a server that is stored already.
//
// Each tool's importer is part of its MCP writer (tools/registry). Two kinds: the working-map importers
// (Claude Code, Codex, Gemini CLI, Grok Build, OpenCode, Hermes, ZCode) fill a fresh in-memory map that
// `merge_mcp_import` saves here; the direct importers (the other chain tools) compare with the stored
// servers and save themselves. `McpService::import_from_app`
// and `McpService::import_from_all_apps` (mcp_service.h) are the entry points.
#pragma once

#include <cstddef>

#include "model/app_type.h"

namespace vellmar::model {
struct MultiAppConfig;
}  // namespace vellmar::model
namespace vellmar::database {
class Database;
}

namespace vellmar::services::mcp {

// The order of the all-applications import (the tool table's import positions).
inline constexpr auto MCP_IMPORT_ORDER = model::apps_in_order<&model::AppInfo::mcp_import_position>();

// Saves the servers of a working-map importer's target for `app`: an id whose stored row cannot be read is
// skipped with a warning; a stored server only gets `app`'s flag set (its definition and other fields stay); a new
// one is saved as the importer built it. Answers the number of new servers. A failed save is thrown; the
// servers saved before stay.
std::size_t merge_mcp_import(const database::Database& db, model::AppType app, const model::MultiAppConfig& target);

}  // namespace vellmar::services::mcp
