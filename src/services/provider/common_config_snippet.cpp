#include "services/provider/common_config_snippet.h"

#include "core/error.h"
#include "core/text.h"
#include "live/json_snippet.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"

namespace vellmar::services::provider {

namespace {

json::value parse_snippet(std::string_view text, const char* what) {
  try {
    return json::parse(text);
  } catch (const json::ParseFailure& e) {
    throw AppError::message(std::string(what) + e.what());
  }
}

json::value strip_codex(const json::value& settings_config, std::string_view snippet) {
  std::string config;
  if (settings_config.is_object()) {
    auto it = settings_config.get_object().find("config");
    if (it != settings_config.get_object().end() && it->value().is_string()) config = it->value().get_string();
  }
  // The provider's own text is read first, so that a broken config.toml is what the user hears about.
  live::TomlDocument doc;
  if (!text::trim(config).empty()) {
    try {
      doc = live::TomlDocument::parse(config);
    } catch (const live::TomlParseFailure& e) {
      throw AppError::message(std::string("Invalid Codex config.toml while removing common config: ") + e.what());
    }
  }
  live::TomlDocument snippet_doc;
  try {
    snippet_doc = live::TomlDocument::parse(snippet);
  } catch (const live::TomlParseFailure& e) {
    throw AppError::message(std::string("Invalid Codex common config snippet: ") + e.what());
  }
  live::strip_toml_snippet(doc.root(), snippet_doc.root());
  json::value out = settings_config;
  if (out.is_object()) out.get_object()["config"] = doc.render();
  return out;
}

}  // namespace

json::value strip_common_config_snippet(app::AppType app, const json::value& settings_config,
                                        std::string_view snippet) {
  std::string_view trimmed = text::trim(snippet);
  if (trimmed.empty()) return settings_config;
  switch (app) {
    case app::AppType::Claude: {
      json::value parsed = parse_snippet(trimmed, "Invalid Claude common config: ");
      json::value out = settings_config;
      live::subtract_json_snippet(out, parsed);
      return out;
    }
    case app::AppType::Codex: return strip_codex(settings_config, trimmed);
    case app::AppType::Gemini: {
      json::value parsed = parse_snippet(trimmed, "Invalid Gemini common config: ");
      json::value out = settings_config;
      if (out.is_object()) {
        auto it = out.get_object().find("env");
        if (it != out.get_object().end() && it->value().is_object()) live::subtract_json_snippet(it->value(), parsed);
      }
      return out;
    }
    default: return settings_config;
  }
}

}  // namespace vellmar::services::provider
