// Hermes's configuration file, "config.yaml" in its configuration directory: read as one YAML value, and
// written one top-level section at a time by splicing text, so every other byte of the file (comments,
// key order, quoting, sections we do not know) stays as the user or Hermes wrote it.
//
// A top-level section is a key line at column 0 and every line after it up to the next key line. The text
// before the first key line is the preamble and belongs to no section. Each effective rewrite of a
// non-empty file first copies the old text to a timestamped backup in the data directory's
// "backups/hermes", keeping the newest `backupRetainCount` of them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "live/file_lock.h"
#include "formats/yaml_doc.h"

namespace vellmar::tools {

// `get_hermes_config_dir` + "config.yaml", recomputed on every call.
std::filesystem::path get_hermes_config_path();
// Data directory + "backups" + "hermes".
std::filesystem::path hermes_config_backup_dir();

// The lock every writer of the Hermes configuration holds across its read, change and write.
live::FileOpsLock& hermes_config_lock();

// A key line, judged on one line without its "\n": not empty; not starting with a blank, a tab, "#" or
// "-"; holding a ":" that ends the line or is followed by a blank, a tab, "\r" or "\n".
bool is_top_level_key_line(std::string_view line);

struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;
};
// The byte range of the first top-level section whose key line starts with `key` + ":" followed by the
// line's end, a blank, a tab or "\r"; none when there is none.
std::optional<TextRange> find_top_level_section(std::string_view text, std::string_view key);

// The whole file as one YAML value; an empty mapping for a missing or blank file. Of a top-level key that
// occurs more than once only the last section is read (with a warning). AppError Io (unreadable, not
// UTF-8) or Config "Failed to parse Hermes config as YAML: {}".
formats::yaml::Value hermes_read_config();

// Replaces (or appends) the top-level section `section` with `value`, removing any later repeats of it.
// The caller holds `hermes_config_lock()`. Nothing is written when the text would not change. Returns the
// backup file's path when the previous (non-empty) text was backed up. AppError Config "Failed to
// serialize YAML section '{}': {}", Io for the backup or the file.
std::optional<std::string> hermes_write_config(std::string_view section, const formats::yaml::Value& value);
// The same under `hermes_config_lock()`.
std::optional<std::string> write_hermes_section_locked(std::string_view section, const formats::yaml::Value& value);

}  // namespace vellmar::tools
