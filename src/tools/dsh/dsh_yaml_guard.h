// The DeepSeek Harness patch files are edited as text: one top-level item is replaced, removed or
// appended and every other byte stays as the user wrote it. This module reads a patch text into its
// entries, splices one entry in or out with the checks that keep such an edit safe (block style only, no
// rewrite of an entry that holds tags, anchors, aliases or merge keys, a result that still reads), and
// names the file of a patch text that does not read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "formats/yaml_doc.h"

namespace vellmar::tools {

inline constexpr std::string_view dsh_invalid_yaml_prefix = "Invalid DeepSeek Harness profile YAML";

// The entries of a patch text. Empty text, comments only or a null document give no entries. Throws
// AppError Config "Invalid DeepSeek Harness profile YAML: <reader message>" or "DeepSeek Harness profile
// must be a YAML sequence".
std::vector<formats::yaml::Value> parse_dsh_patch_sequence(std::string_view text);

// The patch text with one top-level entry changed. `entry_count` is the number of entries that
// `parse_dsh_patch_sequence` gave for `text`; with `replace` set, `index` names the entry to replace (or
// to remove when `entry` is null); without it a given entry is appended. Throws AppError Config.
std::string splice_dsh_patch_entry(std::string_view text, std::size_t entry_count, bool replace, std::size_t index,
                                   const formats::yaml::Value* entry);

// Whether one line (without its line ending) holds a tag, an anchor, an alias or a merge key outside
// quoted scalars and comments.
bool line_has_dynamic_yaml(std::string_view line);

// The error with " (<path>)" added when it is the unreadable-YAML error; any other error unchanged.
AppError attach_dsh_yaml_error_path(const std::filesystem::path& path, const AppError& error);

// The error to report for a failed write plan: an unreadable-YAML error is attributed to the first
// "cordis.patch.yml" among the targets whose text does not read; everything else passes unchanged.
AppError attribute_dsh_yaml_error(const std::vector<std::filesystem::path>& targets,
                                  const std::vector<std::string>& texts, const AppError& error);

}  // namespace vellmar::tools
