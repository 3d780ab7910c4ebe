#include "tools/claude/claude_common_config.h"

#include "core/error.h"
#include "live/json_snippet.h"
#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class ClaudeCommonConfigSnippet final : public CommonConfigSnippet {
 public:
  json::value strip(const json::value& settings_config, std::string_view snippet) const override {
    json::value parsed;
    try {
      parsed = json::parse(snippet);
    } catch (const json::ParseFailure& e) {
      throw AppError::message(std::string("Invalid Claude common config: ") + e.what());
    }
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
