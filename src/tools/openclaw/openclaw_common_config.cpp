#include "tools/openclaw/openclaw_common_config.h"

#include "tools/secret_names.h"
#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class OpenClawCommonConfigSnippet final : public CommonConfigSnippet {
 public:
  // The settings without their own "apiKey" and "baseUrl".
  std::string extract(const json::value& settings) const override {
    if (settings.is_null()) return "{}";
    json::value out = settings;
    if (auto* obj = out.if_object()) {
      obj->erase("apiKey");
      obj->erase("baseUrl");
    }
    return snippet_json_text(out);
  }
};

}  // namespace

const CommonConfigSnippet& openclaw_common_config_snippet() {
  static const OpenClawCommonConfigSnippet snippet;
  return snippet;
}

}  // namespace vellmar::tools
