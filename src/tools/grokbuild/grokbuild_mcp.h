// Grok Build's MCP entries: one sub-table per server id in "mcp_servers" of its "config.toml", in the
// Codex entry form except that headers stand under "headers" and "timeout" / "autoApprove" are kept.
// Edits keep the rest of the file byte for byte (format-preserving TOML editor); a root table "mcp" is
// never touched. The import keeps every member of an entry. A write or removal holds the file's lock
// (`live::file_ops_lock_for`) from the read to the write.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/legacy_config.h"
#include "core/json.h"
#include "formats/toml_edit.h"

namespace vellmar::tools {

// "config.toml" in the Grok Build configuration directory.
std::filesystem::path get_grokbuild_config_path();
// The Grok Build configuration directory can be looked at.
bool grokbuild_config_present();
// The file's text; empty when its metadata cannot be read. AppError Io with the path on a read failure.
std::string read_grokbuild_config_text();

// Both do nothing when Grok Build is absent. The write fails with AppError McpValidation
// "解析 Grok Build config.toml 失败: {}" on a file that is not TOML (left as it was); the remove then only
// warns.
void sync_server_to_grokbuild(std::string_view id, const json::value& definition);
void remove_server_from_grokbuild(std::string_view id);

// The number of servers added or newly enabled for Grok Build; invalid entries are skipped with a warning.
// AppError McpValidation "解析 ~/.grok/config.toml 失败: {}" for a file that is not TOML.
std::size_t import_mcp_from_grokbuild(model::MultiAppConfig& target);

// Every TOML value as JSON: tables as objects in ascending key order, date-times as their text, floats
// that are not finite as null.
json::value toml_value_to_json(const formats::TomlItem& item);

class McpWriter;
// The MCP writer of tools/registry (tools/tool.h).
const McpWriter& grokbuild_mcp_writer();

}  // namespace vellmar::tools
