// OpenCode's common configuration snippet: a provider's settings without its endpoint and key.
#pragma once

namespace vellmar::tools {

class CommonConfigSnippet;
// The snippet handling of tools/registry (tools/tool.h).
const CommonConfigSnippet& opencode_common_config_snippet();

}  // namespace vellmar::tools
