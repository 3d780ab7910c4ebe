// The connection spec of an MCP server (the `server` member of McpServer) as every MCP writer reads it:
// its check and the transport type the writers choose an entry form by.
#pragma once

#include <string_view>

#include "core/json.h"

namespace vellmar::mcp {

// Throws AppError McpValidation when the spec is not an object, names an unknown "type", or lacks the
// non-blank "command" (stdio) or "url" (http, sse) its type needs. Nothing else is checked.
void validate_mcp_server_spec(const json::value& spec);

// The spec's "type" when it is a string other than "stdio"; else "stdio" for a non-blank "command",
// "http" for a non-blank "url", and "stdio" otherwise. The view borrows from the spec or a constant.
std::string_view effective_mcp_server_type(const json::value& spec);

}  // namespace vellmar::mcp
