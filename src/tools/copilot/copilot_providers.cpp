#include "tools/copilot/copilot_providers.h"

#include <cmath>
#include <cstdlib>

#include "core/error.h"
#include "core/file_io.h"
#include "core/text.h"
#include "tools/copilot/copilot_config.h"
#include "tools/copilot/copilot_mcp.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

std::optional<double> copilot_prov_number(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  if (v->is_double()) return v->get_double();
  return std::nullopt;
}

std::size_t copilot_prov_first_bad_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = text::utf8_sequence_length(s, i);
    if (len == 0) return i;
    i += len;
  }
  return s.size();
}

}  // namespace

sfs::path get_copilot_providers_path() {
  if (const char* env = std::getenv("COPILOT_PROVIDERS_CONFIG"); env && *env) return sfs::path(env);
  return get_copilot_config_dir() / "providers.json";
}

sfs::path get_copilot_settings_path() { return get_copilot_config_dir() / "settings.json"; }

json::object read_copilot_providers_file(const sfs::path& path) {
  std::optional<std::string> bytes = fs::read_file_if_exists(path);
  if (!bytes) return {};
  const std::string shown = path.string();
  if (!text::is_valid_utf8(*bytes)) {
    std::string detail = "invalid UTF-8 sequence at byte " + std::to_string(copilot_prov_first_bad_utf8(*bytes));
    throw AppError::localized("copilot.providers.invalid_json", shown + " 不是有效的 UTF-8：" + detail,
                              shown + " is not valid UTF-8: " + detail);
  }
  if (text::trim(*bytes).empty()) return {};
  json::ParseError error;
  std::optional<json::value> parsed = json::try_parse(*bytes, &error);
  if (!parsed) {
    throw AppError::localized("copilot.providers.invalid_json", shown + " 不是有效的 JSON：" + error.display(),
                              shown + " is not valid JSON: " + error.display());
  }
  bool shaped = parsed->is_object();
  if (shaped) {
    for (std::string_view key : {"providers", "models"}) {
      const json::value* v = parsed->get_object().if_contains(key);
      shaped = shaped && (!v || v->is_array());
    }
  }
  if (!shaped) {
    throw AppError::localized("copilot.providers.invalid_shape", shown + " 必须是对象，providers 和 models 必须是数组",
                              shown + " must be an object whose providers and models are arrays");
  }
  return std::move(parsed->get_object());
}

std::optional<json::value> copilot_provider_model_entry(const json::value& model) {
  if (!model.is_object()) return std::nullopt;
  json::object entry = model.get_object();
  entry.stable_erase("provider");
  std::optional<double> context = copilot_prov_number(entry, "maxContextWindowTokens");
  std::optional<double> output = copilot_prov_number(entry, "maxOutputTokens");
  std::optional<double> prompt = copilot_prov_number(entry, "maxPromptTokens");
  if (context && output && prompt && std::isfinite(*context) && std::isfinite(*output) && *output >= 0) {
    double budget = *context - *output;
    if (budget >= 1 && budget <= 4294967295.0 && std::floor(budget) == budget && *prompt == budget) {
      entry.stable_erase("maxPromptTokens");
    }
  }
  return json::value(std::move(entry));
}

json::object copilot_provider_catalogue(const json::object& document) {
  json::array models;
  if (const json::value* m = document.if_contains("models"); m && m->is_array()) models = m->get_array();
  json::object catalogue;
  const json::value* providers = document.if_contains("providers");
  if (!providers || !providers->is_array()) return catalogue;
  for (const json::value& element : providers->get_array()) {
    const json::value* name = element.is_object() ? element.get_object().if_contains("name") : nullptr;
    if (!name || !name->is_string()) continue;
    json::object provider = element.get_object();
    provider.stable_erase("name");
    json::array own;
    for (const json::value& model : models) {
      const json::value* owner = model.is_object() ? model.get_object().if_contains("provider") : nullptr;
      if (!owner || !owner->is_string() || owner->get_string() != name->get_string()) continue;
      if (std::optional<json::value> shaped = copilot_provider_model_entry(model)) own.push_back(std::move(*shaped));
    }
    json::object entry;
    entry["provider"] = std::move(provider);
    entry["models"] = std::move(own);
    catalogue.insert_or_assign(name->get_string(), std::move(entry));
  }
  return catalogue;
}

json::object read_copilot_provider_catalogue() {
  return copilot_provider_catalogue(read_copilot_providers_file(get_copilot_providers_path()));
}

std::set<std::string> copilot_provider_names(const json::object& document) {
  std::set<std::string> names;
  const json::value* providers = document.if_contains("providers");
  if (!providers || !providers->is_array()) return names;
  for (const json::value& element : providers->get_array()) {
    const json::value* name = element.is_object() ? element.get_object().if_contains("name") : nullptr;
    if (name && name->is_string()) names.emplace(name->get_string());
  }
  return names;
}

bool copilot_has_provider(std::string_view name) {
  return copilot_provider_names(read_copilot_providers_file(get_copilot_providers_path())).contains(std::string(name));
}

std::optional<std::string> copilot_default_model() {
  std::optional<json::value> settings = read_lenient_json_file(get_copilot_settings_path());
  if (!settings || !settings->is_object()) return std::nullopt;
  const json::value* model = settings->get_object().if_contains("model");
  if (!model || !model->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(std::string_view(model->get_string()));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> copilot_default_provider_for(std::string_view default_model, const json::object& document) {
  std::string_view trimmed = text::trim(default_model);
  std::size_t slash = trimmed.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string prefix(trimmed.substr(0, slash));
  if (!copilot_provider_names(document).contains(prefix)) return std::nullopt;
  return prefix;
}

std::optional<std::string> copilot_default_provider_name() {
  std::optional<std::string> model = copilot_default_model();
  if (!model) return std::nullopt;
  return copilot_default_provider_for(*model, read_copilot_providers_file(get_copilot_providers_path()));
}

void copilot_validate_models(const std::optional<std::string>& default_model, const json::object& document,
                             std::string_view provider_name, const std::optional<json::value>& settings) {
  if (!default_model) return;
  std::optional<std::string> target = copilot_default_provider_for(*default_model, document);
  if (!target || *target != provider_name) return;
  std::string_view trimmed = text::trim(std::string_view(*default_model));
  std::string model_id(trimmed.substr(trimmed.find('/') + 1));
  std::string name(provider_name);
  if (settings) {
    const json::value* models = settings->is_object() ? settings->get_object().if_contains("models") : nullptr;
    if (models && models->is_array()) {
      for (const json::value& model : models->get_array()) {
        const json::value* id = model.is_object() ? model.get_object().if_contains("id") : nullptr;
        if (id && id->is_string() && id->get_string() == model_id) return;
      }
    }
    throw AppError::localized(
        "copilot.provider.default_model_cannot_drop",
        "「" + name + "/" + model_id + "」是 GitHub Copilot CLI 当前的默认模型，不能从这张卡里去掉；先在 Copilot 里用 /model 换一个再改",
        "\"" + name + "/" + model_id +
            "\" is GitHub Copilot CLI's current default model and cannot be dropped from this card. Select another "
            "model with /model in Copilot first");
  }
  throw AppError::localized(
      "copilot.provider.default_cannot_remove",
      "「" + name + "」是 GitHub Copilot CLI 当前的默认模型，先在 Copilot 里用 /model 换一个再移除",
      "\"" + name + "\" is GitHub Copilot CLI's current default model. Select another model with /model in Copilot "
                    "before removing it");
}

}  // namespace vellmar::tools
