#include "tools/gemini/gemini_common_config.h"

#include "live/json_snippet.h"
#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class GeminiCommonConfigSnippet final : public CommonConfigSnippet {
 public:
  json::value strip(const json::value& settings_config, std::string_view snippet) const override {
    json::value parsed = live::parse_json_snippet(snippet, "Invalid Gemini common config: ");
    json::value out = settings_config;
    if (out.is_object()) {
      auto it = out.get_object().find("env");
      if (it != out.get_object().end() && it->value().is_object()) live::subtract_json_snippet(it->value(), parsed);
    }
    return out;
  }
};

}  // namespace

const CommonConfigSnippet& gemini_common_config_snippet() {
  static const GeminiCommonConfigSnippet snippet;
  return snippet;
}

}  // namespace vellmar::tools
