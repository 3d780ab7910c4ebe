// The Gemini CLI's common configuration snippet: a JSON object of variables merged into the provider's
// "env".
#pragma once

namespace vellmar::tools {

class CommonConfigSnippet;
// The snippet handling of tools/registry (tools/tool.h).
const CommonConfigSnippet& gemini_common_config_snippet();

}  // namespace vellmar::tools
