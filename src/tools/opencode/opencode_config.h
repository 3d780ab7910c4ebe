// OpenCode's configuration file: "opencode.jsonc" when it exists, else "opencode.json", in OpenCode's
// configuration directory. It is edited as a round-trip JSONC document, so comments, key order and the
// layout of the parts an edit does not touch survive, and it is written back only when nobody else changed
// it since it was read.
//
// Every edit: take `opencode_config_lock()`, resolve the path, read the document, change a copy of its
// plain value, apply it with `formats::jsonc_set_value`, and write with `opencode_write_config` only when the
// text changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "live/file_lock.h"
#include "formats/jsonc_document.h"

namespace vellmar::tools {

// The text that stands in for a missing file.
inline constexpr std::string_view OPENCODE_DEFAULT_CONFIG =
    "{\n  \"$schema\": \"https://opencode.ai/config.json\"\n}\n";

struct OpenCodeConfigDocument {
  std::filesystem::path path;
  formats::JsoncDocument document;
  std::optional<std::string> loaded;  // the bytes read; none when the file did not exist
};

// The lock every writer of the OpenCode configuration holds across its read, change and write.
live::FileOpsLock& opencode_config_lock();

// "opencode.jsonc" in `get_opencode_config_dir` when it exists, else "opencode.json" there. AppError Io
// when an existence check fails.
std::filesystem::path get_opencode_config_path();

// The document of `path`; the default document for a missing file. AppError Io (unreadable), Config
// "Invalid UTF-8 in OpenCode config {}: {}" or "Invalid OpenCode config {}: {}".
OpenCodeConfigDocument opencode_read_config(const std::filesystem::path& path);

// Writes the document's text atomically. AppError Config "OpenCode config changed on disk. Please reload
// and try again: {}" when the file is no longer what was read (created, deleted or changed); the checked
// serialiser's errors. Nothing is written when the text equals the file's.
void opencode_write_config(const OpenCodeConfigDocument& doc);

// Sets "mcp".<id> to `entry` (in place when present, else last); a missing or null "mcp" becomes an
// object. Any other "mcp" that is not an object fails with AppError Config "OpenCode config 'mcp' must be
// an object: {path}" and the file stays as it was. Under the lock.
void opencode_set_mcp_entry(std::string_view id, const json::value& entry);

}  // namespace vellmar::tools
