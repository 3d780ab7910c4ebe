#include "tools/codex/codex_common_config.h"

#include <string>

#include "core/error.h"
#include "core/text.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"
#include "tools/tool.h"

namespace vellmar::tools {

namespace {

class CodexCommonConfigSnippet final : public CommonConfigSnippet {
 public:
  json::value strip(const json::value& settings_config, std::string_view snippet) const override {
    std::string config;
    if (settings_config.is_object()) {
      auto it = settings_config.get_object().find("config");
      if (it != settings_config.get_object().end() && it->value().is_string()) config = it->value().get_string();
    }
    // The provider's own text is read first, so that a broken config.toml is what the user hears about.
    formats::TomlDocument doc;
    if (!text::trim(config).empty()) {
      try {
        doc = formats::TomlDocument::parse(config);
      } catch (const formats::TomlParseFailure& e) {
        throw AppError::message(std::string("Invalid Codex config.toml while removing common config: ") + e.what());
      }
    }
    formats::TomlDocument snippet_doc;
    try {
      snippet_doc = formats::TomlDocument::parse(snippet);
    } catch (const formats::TomlParseFailure& e) {
      throw AppError::message(std::string("Invalid Codex common config snippet: ") + e.what());
    }
    formats::strip_toml_snippet(doc.root(), snippet_doc.root());
    json::value out = settings_config;
    if (out.is_object()) out.get_object()["config"] = doc.render();
    return out;
  }
};

}  // namespace

const CommonConfigSnippet& codex_common_config_snippet() {
  static const CodexCommonConfigSnippet snippet;
  return snippet;
}

}  // namespace vellmar::tools
