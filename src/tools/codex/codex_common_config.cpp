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

  // The provider's non-blank config.toml holds every table and key of the snippet with equal values.
  bool holds(const json::value& settings_config, std::string_view snippet) const override {
    const json::value* config =
        settings_config.is_object() ? settings_config.get_object().if_contains("config") : nullptr;
    if (!config || !config->is_string() || text::trim(config->get_string()).empty()) return false;
    try {
      const formats::TomlDocument doc = formats::TomlDocument::parse(config->get_string());
      const formats::TomlDocument cut = formats::TomlDocument::parse(snippet);
      return formats::toml_contains(formats::TomlItem(doc.root()), formats::TomlItem(cut.root()));
    } catch (const formats::TomlParseFailure&) {
      return false;
    }
  }

  // The provider's config.toml without the keys and tables that belong to one provider, blank-line runs
  // collapsed, trimmed.
  std::string extract(const json::value& settings) const override {
    const json::value* config = settings.is_object() ? settings.get_object().if_contains("config") : nullptr;
    if (!config || !config->is_string()) return "";
    formats::TomlDocument doc;
    try {
      doc = formats::TomlDocument::parse(config->get_string());
    } catch (const formats::TomlParseFailure& e) {
      throw AppError::message(std::string("TOML parse error: ") + e.what());
    }
    formats::TomlTable& root = doc.root();
    for (std::string_view key : {"model_provider", "openai_base_url", "model", "review_model", "model_reasoning_effort",
                                 "plan_mode_reasoning_effort", "disable_response_storage", "model_catalog_json",
                                 "experimental_bearer_token", "base_url", "wire_api"}) {
      root.remove(key);
    }
    auto remove_nested = [&root](std::string_view table, std::string_view key) {
      formats::TomlItem* item = root.get(table);
      formats::TomlTable* t = item ? item->as_table_like() : nullptr;
      if (!t) return;
      t->remove(key);
      if (t->empty()) root.remove(table);
    };
    remove_nested("agents", "default_subagent_model");
    remove_nested("agents", "default_subagent_reasoning_effort");
    remove_nested("memories", "extract_model");
    remove_nested("memories", "consolidation_model");
    root.remove("model_providers");
    root.remove("mcp_servers");
    remove_nested("mcp", "servers");
    if (const formats::TomlItem* web = root.get("web_search"); web && web->as_value()) {
      const std::string* s = web->as_value()->as_string();
      if (s && *s == "disabled") root.remove("web_search");
    }
    return std::string(text::trim(collapse_blank_lines(doc.render())));
  }

 private:
  // Blank lines become empty lines, at most one in a row; every kept line ends with "\n".
  static std::string collapse_blank_lines(const std::string& rendered) {
    std::string out;
    bool previous_blank = false;
    std::size_t start = 0;
    while (start < rendered.size()) {
      std::size_t end = rendered.find('\n', start);
      std::string_view line(rendered.data() + start, (end == std::string::npos ? rendered.size() : end) - start);
      start = end == std::string::npos ? rendered.size() : end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      bool blank = text::trim(line).empty();
      if (blank) {
        if (!previous_blank) out += '\n';
      } else {
        out.append(line).push_back('\n');
      }
      previous_blank = blank;
    }
    return out;
  }
};

}  // namespace

const CommonConfigSnippet& codex_common_config_snippet() {
  static const CodexCommonConfigSnippet snippet;
  return snippet;
}

}  // namespace vellmar::tools
