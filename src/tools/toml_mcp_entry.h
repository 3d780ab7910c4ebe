// The TOML form of an MCP server entry that Codex and Grok Build share: the entry written for a
// definition, and the plain-read conversions their importers use.
#pragma once

#include <optional>

#include "core/json.h"
#include "formats/toml_edit.h"

namespace vellmar::tools {

// The TOML entry of a definition: for stdio "command" (always), "args", "cwd", an "env" sub-table; for http and
// sse "url" (always) and an "http_headers" sub-table; then the definition's other members that TOML can hold,
// in the definition's order, minus the transport's skip list ("type" is never written). Never fails.
formats::TomlTable build_toml_mcp_entry(const json::value& definition);

// Plain-read conversions: the string elements of an array; a scalar (string, integer, boolean, float:
// null when not finite) or none for date-times, arrays and tables.
json::array toml_string_array_to_json(const formats::TomlArray& array);
std::optional<json::value> toml_scalar_to_json(const formats::TomlValue& value);

// The standard or inline table an item holds, or nullptr.
const formats::TomlTable* toml_table_of(const formats::TomlItem* item);

}  // namespace vellmar::tools
