#include "tools/grokbuild/grokbuild_provider_settings.h"

#include "core/text.h"
#include "formats/toml_edit.h"

namespace vellmar::tools {

namespace {

const formats::TomlValue* grok_value_at(const formats::TomlTable& table, std::string_view key) {
  const formats::TomlItem* item = table.get(key);
  return item ? item->as_value() : nullptr;
}

const std::string* grok_string_at(const formats::TomlTable& table, std::string_view key) {
  const formats::TomlValue* v = grok_value_at(table, key);
  return v ? v->as_string() : nullptr;
}

std::optional<std::string> grok_optional_string(const formats::TomlTable& table, std::string_view key) {
  const std::string* s = grok_string_at(table, key);
  if (!s) return std::nullopt;
  std::string_view t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<GrokBuildProviderSettings> grokbuild_provider_settings(std::string_view config_text) {
  std::optional<formats::TomlDocument> doc;
  try {
    doc = formats::TomlDocument::parse(config_text);
  } catch (const formats::TomlParseFailure&) {
    return std::nullopt;
  }
  const formats::TomlTable& root = doc->root();
  const formats::TomlItem* models_item = root.get("models");
  const formats::TomlTable* models = models_item ? models_item->as_table_like() : nullptr;
  const std::string* def = models ? grok_string_at(*models, "default") : nullptr;
  if (!def) return std::nullopt;
  GrokBuildProviderSettings out;
  out.default_model = std::string(text::trim(*def));
  const formats::TomlItem* model_item = root.get("model");
  const formats::TomlTable* model_table = model_item ? model_item->as_table_like() : nullptr;
  const formats::TomlItem* entry_item = model_table ? model_table->get(out.default_model) : nullptr;
  const formats::TomlTable* entry = entry_item ? entry_item->as_table_like() : nullptr;
  if (!entry) return std::nullopt;
  const std::string* model = grok_string_at(*entry, "model");
  const std::string* base_url = grok_string_at(*entry, "base_url");
  const std::string* name = grok_string_at(*entry, "name");
  const std::string* backend = grok_string_at(*entry, "api_backend");
  const formats::TomlValue* window = grok_value_at(*entry, "context_window");
  std::optional<std::int64_t> context = window ? window->as_integer() : std::nullopt;
  if (!model || !base_url || !name || !backend || !context) return std::nullopt;
  out.model = std::string(text::trim(*model));
  std::string_view url = *base_url;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  out.base_url = std::string(url);
  out.name = std::string(text::trim(*name));
  out.api_key = grok_optional_string(*entry, "api_key");
  out.env_key = grok_optional_string(*entry, "env_key");
  out.api_backend = std::string(text::trim(*backend));
  out.context_window = *context;
  return out;
}

}  // namespace vellmar::tools
