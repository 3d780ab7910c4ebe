// OpenClaw's configuration file, "openclaw.json" in the OpenClaw directory: JSON5 that its users also edit
// by hand. It is read as a plain value, and written one top-level key at a time through the round-trip
// document (formats/jsonc_document.h), so every byte outside the rewritten value (comments, key order,
// quoting, trailing commas, layout) stays as it was. A write is refused when the file changed since it was
// read, keeps a timestamped copy of the text it replaces in the data directory's "backups/openclaw"
// (the newest `backupRetainCount` are kept), and answers the health warnings of the result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "live/file_lock.h"
#include "model/record.h"

namespace vellmar::tools {

// The text a write starts from when there is no file.
inline constexpr std::string_view OPENCLAW_DEFAULT_CONFIG = "{\n  models: {\n    mode: 'merge',\n    providers: {},\n  },\n}\n";

struct OpenClawHealthWarning {
  std::string code_;
  std::string message_;
  std::optional<std::string> path_;

  bool operator==(const OpenClawHealthWarning&) const = default;
};
VELLMAR_RECORD(OpenClawHealthWarning);

struct OpenClawWriteOutcome {
  std::optional<std::string> backup_path_;  // "backupPath": the copy this write made
  std::vector<OpenClawHealthWarning> warnings_;

  bool operator==(const OpenClawWriteOutcome&) const = default;
};
VELLMAR_RECORD(OpenClawWriteOutcome);

// The settings' override, else home + ".openclaw".
std::filesystem::path get_openclaw_dir();
// `get_openclaw_dir` + "openclaw.json".
std::filesystem::path get_openclaw_config_path();
// Data directory + "backups" + "openclaw".
std::filesystem::path openclaw_config_backup_dir();

// The lock the writes of this file hold across their check and write.
live::FileOpsLock& openclaw_config_lock();

// The file as a plain value; {"models": {"mode": "merge", "providers": {}}} when it does not exist. The root
// may be any value. AppError Io (unreadable) or Config "Failed to parse OpenClaw config as JSON5: {}".
json::value read_openclaw_config();

// Makes `value` the whole value of the top-level key `key` (the first member of that key; appended when
// there is none), rewritten as pretty JSON indented like its place. Nothing is written (and no copy made)
// when the text does not change. AppError Config: "Failed to parse OpenClaw config as round-trip JSON5
// document: {}", "OpenClaw config root must be a JSON5 object", "Failed to parse generated JSON5 section: {}",
// "OpenClaw config changed on disk. Please reload and try again."; Io for the file or the copies.
OpenClawWriteOutcome write_openclaw_section(std::string_view key, const json::value& value);

// Known mistakes in a configuration value: invalid_tools_profile, legacy_agents_timeout,
// stringified_env_vars, stringified_env_shell_env, in that order. None for a root that is not an object.
std::vector<OpenClawHealthWarning> collect_openclaw_health_warnings(const json::value& config);

}  // namespace vellmar::tools
