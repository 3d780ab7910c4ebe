#include "tools/gemini/gemini_common_config.h"

#include "core/text.h"
#include "live/json_snippet.h"
#include "tools/gemini/gemini_live.h"
#include "tools/secret_names.h"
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

  // Every snippet member is in `env` with a value containing the snippet's.
  bool holds(const json::value& settings_config, std::string_view snippet) const override {
    std::optional<json::value> parsed = json::try_parse(snippet);
    const json::value* env = settings_config.is_object() ? settings_config.get_object().if_contains("env") : nullptr;
    if (!parsed || !parsed->is_object() || !env || !env->is_object()) return false;
    for (const auto& [name, value] : parsed->get_object()) {
      const json::value* have = env->get_object().if_contains(name);
      if (!have || !live::json_value_contains(*have, value)) return false;
    }
    return true;
  }

  // The non-blank string variables of "env" that are neither Gemini's own nor secret, trimmed.
  std::string extract(const json::value& settings) const override {
    const json::value* env = settings.is_object() ? settings.get_object().if_contains("env") : nullptr;
    if (!env || !env->is_object()) return "{}";
    json::object kept;
    for (const auto& [name, value] : env->get_object()) {
      if (is_gemini_env_key(name) || is_secret_env_name(name) || !value.is_string()) continue;
      std::string_view trimmed = text::trim(value.get_string());
      if (trimmed.empty()) continue;
      kept.emplace(name, trimmed);
    }
    return snippet_json_text(kept);
  }
};

}  // namespace

const CommonConfigSnippet& gemini_common_config_snippet() {
  static const GeminiCommonConfigSnippet snippet;
  return snippet;
}

}  // namespace vellmar::tools
