#include "tools/hermes/hermes_model_defaults.h"

#include "core/error.h"
#include "core/text.h"
#include "formats/yaml_doc.h"
#include "tools/hermes/hermes_config.h"

namespace vellmar::tools {

std::optional<std::string> hermes_first_model_id(const json::value& settings) {
  const json::object* obj = settings.if_object();
  const json::value* models = obj ? obj->if_contains("models") : nullptr;
  if (!models || !models->is_array() || models->as_array().empty()) return std::nullopt;
  const json::object* first = models->as_array().front().if_object();
  const json::value* id = first ? first->if_contains("id") : nullptr;
  if (!id || !id->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(std::string_view(id->get_string()));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> apply_hermes_switch_model_defaults(std::string_view provider_id, const json::value& settings) {
  using formats::yaml::Value;
  const std::optional<std::string> model = hermes_first_model_id(settings);
  const Value root = hermes_read_config();
  Value section = Value::mapping();
  if (const Value* present = root.get("model"); present && !present->untagged().is_null()) {
    if (!present->untagged().is_mapping()) throw AppError::config("Hermes model section is not a mapping");
    section = present->untagged();
  }
  if (model) section.set("default", Value::string(*model));
  section.set("provider", Value::string(std::string(provider_id)));
  return write_hermes_section_locked("model", section);
}

}  // namespace vellmar::tools
