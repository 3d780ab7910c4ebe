// The binding of each application to its tool's implementations of the interfaces in tools/tool.h. The
// flows above ask here instead of switching on the application; apart from the modules that are about one
// tool by definition (Claude's accounts, Claude Desktop's stack models), this is the only file outside a
// tool's folder that includes the tools' own headers.
#pragma once

#include "model/app_type.h"

namespace vellmar::tools {
class McpWriter;
class McpRowWriter;
}  // namespace vellmar::tools

namespace vellmar::tools {

class CommonConfigSnippet;
class LiveWriter;

// The MCP writer of `app`; nullptr for the applications that take no MCP entries.
const tools::McpWriter* mcp_writer(model::AppType app);

// The writer of `app`'s file in the chains' terminal step (the table's McpWrite::ChainEnd rows); nullptr
// for every other application.
const tools::McpRowWriter* mcp_row_writer(model::AppType app);

// How `app`'s providers take a common configuration snippet back out; nullptr for the applications
// without common configuration snippets.
const CommonConfigSnippet* common_config_snippet(model::AppType app);

// How a provider of `app` is made live in the tool's own files, for the applications whose file holds
// several providers (and the ones that refuse or pass over every provider: Pi, Oh My Pi, Copilot); nullptr
// for the applications written by a journaled back-end, and for DeepSeek Harness, whose provider writer is
// not built yet.
const LiveWriter* live_writer(model::AppType app);

}  // namespace vellmar::tools
