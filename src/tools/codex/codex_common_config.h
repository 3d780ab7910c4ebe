// Codex's common configuration snippet: a config.toml fragment merged into the provider's "config" text.
#pragma once

namespace vellmar::tools {

class CommonConfigSnippet;
// The snippet handling of tools/registry (tools/tool.h).
const CommonConfigSnippet& codex_common_config_snippet();

}  // namespace vellmar::tools
