#include "tools/claude/claude_common_config.h"

#include "live/json_snippet.h"
#include "tools/claude/claude_settings_keys.h"
#include "tools/secret_names.h"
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

  bool holds(const json::value& settings_config, std::string_view snippet) const override {
    std::optional<json::value> parsed = json::try_parse(snippet);
    return parsed && parsed->is_object() && live::json_value_contains(settings_config, *parsed);
  }

  // Everything but the route, credential and context-window variables of "env" and the provider's
  // top-level keys.
  std::string extract(const json::value& settings) const override {
    if (!settings.is_object()) return "{}";
    json::object out = settings.get_object();
    if (auto* env = out.if_contains("env"); env && env->is_object()) {
      json::object kept;
      for (const auto& [name, value] : env->get_object()) {
        if (claude_settings::is_claude_cloud_route_env_key(name) || name == "CLAUDE_CODE_MAX_CONTEXT_TOKENS" ||
            name == "CLAUDE_CODE_AUTO_COMPACT_WINDOW" || is_secret_env_name(name)) {
          continue;
        }
        kept.emplace(name, value);
      }
      *env = std::move(kept);
    }
    json::object result;
    for (const auto& [key, value] : out) {
      if (key == "env") {
        if (value.is_object() && value.get_object().empty()) continue;
      } else if (claude_settings::is_claude_provider_settings_key(key) || is_secret_env_name(key)) {
        continue;
      }
      result.emplace(key, value);
    }
    return snippet_json_text(result);
  }
};

}  // namespace

const CommonConfigSnippet& claude_common_config_snippet() {
  static const ClaudeCommonConfigSnippet snippet;
  return snippet;
}

}  // namespace vellmar::tools
