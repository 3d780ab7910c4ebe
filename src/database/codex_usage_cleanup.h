// Removal of the usage imported from Codex session logs (request-log rows, roll-ups and read cursors),
// so that the next import reads every Codex rollout file from its start.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string_view>

namespace vellmar::database {

struct DatabaseServices;

// Runs on a connection whose lock the caller holds, inside the caller's savepoint; logs nothing.
void clear_codex_session_usage(sqlite3* db, const std::filesystem::path& codex_dir);

// Exact, case-sensitive probes.
bool session_table_exists(sqlite3* db, std::string_view table);
bool session_column_exists(sqlite3* db, std::string_view table, std::string_view column);

// Whether a stored cursor path names a Codex rollout log under a session folder.
bool is_codex_session_cursor_path(const std::filesystem::path& codex_dir, std::string_view path);
// "rollout-...<uuid>.jsonl" (a trailing ".zst" ignored) after the last "/" or "\".
bool is_codex_rollout_file_name(std::string_view name);

// The Codex configuration directory: the database services' answer, else home + ".codex".
std::filesystem::path codex_config_dir(const DatabaseServices& services);

}  // namespace vellmar::database
