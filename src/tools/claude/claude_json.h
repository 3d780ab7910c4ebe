// Claude Code's user file "~/.claude.json": where it lies, reading it whole, and rewriting its
// "mcpServers" object in Claude Code's entry form. Every other key of the file is kept as read.
#pragma once

#include <filesystem>

#include "core/json.h"

namespace vellmar::tools {

// ".claude.json" in the home directory; when Claude Code's configuration directory is overridden to the
// ".claude" folder of a home inside a WSL share, the ".claude.json" beside that folder.
std::filesystem::path get_claude_json_path();

// The whole file parsed; an empty object when it does not exist. AppError Io / Json with the path.
json::value claude_mcp_read_servers(const std::filesystem::path& path);

// One entry in Claude Code's form: a nested "server" object replaces the entry, the record-level keys
// are dropped, and (when `wrap_launchers` holds: Claude Code on Windows) the launchers run through "cmd /c". Throws
// AppError McpValidation "MCP 服务器 '{}' 不是对象" / "MCP 服务器 '{}' server 字段不是对象".
json::value claude_mcp_entry(std::string_view id, const json::value& entry, bool wrap_launchers);

// Whether a stdio entry's command is one of the Windows launchers that need "cmd /c" (npx, npm, yarn,
// pnpm, node, bun, deno by file stem, any ASCII case; "cmd" and "cmd.exe" never).
bool is_windows_launcher_command(std::string_view command);

// Rewrites "mcpServers" of the file at `path` to hold exactly `servers` (id -> entry), each through
// `claude_mcp_entry` (launchers wrapped only where `platform::wraps_launchers_in_cmd` says so and the file
// is not on a WSL share), and writes the file pretty-printed and atomically. Any failure leaves the file
// as it was; the root must be an object (AppError Config "~/.claude.json 根必须是对象") and an existing
// "mcpServers" an object or null (AppError Config "~/.claude.json 的 mcpServers 必须是对象"). Takes no
// lock: a caller that read the file first holds `live::file_ops_lock_for(path)` across both.
void claude_mcp_sync(const std::filesystem::path& path, const json::object& servers);

}  // namespace vellmar::tools
