#include "tools/claude/claude_common_config.h"

#include "live/json_snippet.h"
#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class ClaudeCommonConfigSnippet final : public CommonConfigSnippet {
 public:
  json::value strip(const json::value& settings_config, std::string_view snippet) const override {
    json::value parsed = live::parse_json_snippet(snippet, "Invalid Claude common config: ");
    json::value out = settings_config;
    live::subtract_json_snippet(out, parsed);
    return out;
  }
};

}  // namespace

const CommonConfigSnippet& claude_common_config_snippet() {
  static const ClaudeCommonConfigSnippet snippet;
  return snippet;
}

}  // namespace vellmar::tools
