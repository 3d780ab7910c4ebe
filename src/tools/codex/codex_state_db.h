// Codex's own records of its conversations: the SQLite state database (a `threads` table naming the
// `model_provider` of each thread) and the rollout files (JSON Lines, optionally zstd-compressed).
//
// The state database belongs to Codex: it is only ever opened read-only and never created. Its folder can
// come from config.toml or the environment, so a wrong setting must not leave an empty database behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellmar::tools {

inline constexpr std::string_view CODEX_STATE_DB_FILE = "state_5.sqlite";

// Where the state database may be, without duplicates: the Codex home, then config.toml's non-blank
// top-level "sqlite_home" string ("~" expanded), else the non-blank CODEX_SQLITE_HOME. A text that is not
// TOML counts as having no "sqlite_home". Never empty.
std::vector<std::filesystem::path> codex_state_db_paths(const std::filesystem::path& codex_home,
                                                        std::string_view config_text);

// False for a path on a WSL share (Windows cannot lock the file there); the first refusal of a process
// run logs a warning.
bool codex_state_db_allowed(const std::filesystem::path& db_path);

// The threads of `provider_id` summed over the candidate databases that exist and answer; none when no
// database answered. Best effort: every failure skips that candidate silently.
std::optional<std::uint64_t> codex_state_db_count_threads(const std::filesystem::path& codex_home,
                                                          std::string_view config_text, std::string_view provider_id);

// The file name is UTF-8 and ends with ".jsonl.zst" (case counts).
bool is_compressed_rollout_file(const std::filesystem::path& path);

// Writes a rewritten rollout back in its own format (one zstd frame, level 3, for ".jsonl.zst"; plain
// otherwise) atomically, and gives an existing file its modification time back (a failure to do so is
// only logged). A new file is created owner-only. Throws AppError (Io with the path when compressing
// fails, or the atomic write's error).
void write_rollout_file(const std::filesystem::path& path, std::string_view content);

}  // namespace vellmar::tools
