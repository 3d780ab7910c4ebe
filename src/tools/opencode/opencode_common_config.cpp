#include "tools/opencode/opencode_common_config.h"

#include "tools/secret_names.h"
#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class OpenCodeCommonConfigSnippet final : public CommonConfigSnippet {
 public:
  // The settings with "apiKey" and "baseURL" taken out of their "options" and "settings" objects.
  std::string extract(const json::value& settings) const override {
    if (settings.is_null()) return "{}";
    json::value out = settings;
    if (auto* obj = out.if_object()) {
      for (std::string_view member : {"options", "settings"}) {
        if (auto* inner = obj->if_contains(member); inner && inner->is_object()) {
          inner->get_object().erase("apiKey");
          inner->get_object().erase("baseURL");
        }
      }
    }
    return snippet_json_text(out);
  }
};

}  // namespace

const CommonConfigSnippet& opencode_common_config_snippet() {
  static const OpenCodeCommonConfigSnippet snippet;
  return snippet;
}

}  // namespace vellmar::tools
