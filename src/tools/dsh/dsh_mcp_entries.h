// DeepSeek Harness has no MCP file: an MCP server is a plugin entry of its profile documents, an instance
// of "@deepseek-ai/dsh-mcp-client" whose config names the server ("serverName", the server id) and holds
// its connection. Such an entry sits at the top level of a profile or inside an item's "insert" sequence.
// These are the edits of one profile's text: write, update or remove one server's entry, copy the entry
// the other profiles hold into a profile that lacks it, and check that the profiles agree on an entry.
// They are pure: the write plan reads and writes the files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "formats/yaml_doc.h"

namespace vellmar::tools {

// The plugin id given to an entry the program creates: "zq-varnel-mcp-" + server id.
std::string dsh_mcp_plugin_id(std::string_view server_id);

// The connection definition's own checks, then no SSE, then the name rule (1 to 32 of A-Z a-z 0-9 - _).
// Throws AppError McpValidation or InvalidInput.
void dsh_validate_mcp_server(std::string_view server_id, const json::value& definition);

// A copy of the first entry of this server in search order, or none. Throws the parse errors.
std::optional<formats::yaml::Value> dsh_find_mcp_entry(std::string_view text, std::string_view server_id);

// With a definition, the server's entry created (as a new "insert" item) or updated in place; without one,
// removed. Throws AppError Config or Conflict for a duplicate entry, a native entry without an id, a
// plugin id in use or an invalid config, and the guard's errors.
std::string dsh_upsert_mcp_entry(std::string_view text, std::string_view server_id, const json::value* definition);

// A copy of `entry` appended as a new "insert" item. Refuses an entry without a JSON form (dynamic YAML)
// and an entry whose id another plugin entry of the profile carries.
std::string dsh_insert_mcp_entry(std::string_view text, const formats::yaml::Value& entry);

// The edit every MCP write makes to one profile: a profile that lacks the server first receives the
// reference entry (when writing), then the entry is upserted or removed.
std::string dsh_edit_mcp_profile(std::string_view text, std::string_view server_id, const json::value* definition,
                                 const formats::yaml::Value* reference);

// The one entry the profiles hold for this server (the preferred profile's first), or none when no
// profile holds one. Throws AppError Localized "dsh.mcp_diverged" when two profiles hold different
// entries, and the parse errors.
std::optional<formats::yaml::Value> dsh_check_mcp_divergence(const std::vector<std::filesystem::path>& profiles,
                                                    const std::vector<std::string>& texts, std::size_t preferred,
                                                    std::string_view server_id);

// How many plugin entries (top level and "insert" elements, any name) carry this id.
std::size_t dsh_count_plugin_id(const std::vector<formats::yaml::Value>& items, std::string_view plugin_id);
bool dsh_plugin_id_in_use(const std::vector<formats::yaml::Value>& items, std::string_view plugin_id);
// {"insert": [entry]}
formats::yaml::Value dsh_wrap_insert_item(formats::yaml::Value entry);

}  // namespace vellmar::tools
