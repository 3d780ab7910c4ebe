// The checks every MCP server's connection settings pass before any tool file is written.
#pragma once

#include "core/json.h"

namespace vellmar::mcp {

// Throws AppError McpValidation when the spec is not an object, a stdio spec ("type" absent, not a
// string, or "stdio") lacks a non-blank "command", an "http" or "sse" spec lacks a non-blank "url", or
// "type" names another transport.
void validate_mcp_server_spec(const json::value& spec);

}  // namespace vellmar::mcp
