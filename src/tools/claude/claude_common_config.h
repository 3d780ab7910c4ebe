// Claude Code's common configuration snippet: a JSON object merged into the provider's settings.
#pragma once

namespace vellmar::tools {

class CommonConfigSnippet;
// The snippet handling of tools/registry (tools/tool.h).
const CommonConfigSnippet& claude_common_config_snippet();

}  // namespace vellmar::tools
