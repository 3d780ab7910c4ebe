#include "tools/dsh/dsh_provider_read.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/text.h"
#include "tools/dsh/dsh_config.h"
#include "tools/dsh/dsh_credentials.h"
#include "tools/dsh/dsh_provider_entries.h"
#include "tools/dsh/dsh_yaml_guard.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;
namespace yaml = formats::yaml;

namespace {

// A YAML value as JSON, a tagged value becoming {tag: value}; none when a mapping key is not a scalar or a
// number has no JSON form.
std::optional<json::value> dsh_read_to_json(const yaml::Value& v) {
  switch (v.kind()) {
    case yaml::Value::Kind::Null:
      return json::value(nullptr);
    case yaml::Value::Kind::Bool:
      return json::value(v.as_bool());
    case yaml::Value::Kind::Int:
      return json::value(v.as_int());
    case yaml::Value::Kind::UInt:
      return json::value(v.as_uint());
    case yaml::Value::Kind::Float:
      if (!std::isfinite(v.as_float())) return std::nullopt;
      return json::value(v.as_float());
    case yaml::Value::Kind::String:
      return json::value(v.text());
    case yaml::Value::Kind::Sequence: {
      json::array out;
      for (const yaml::Value& item : v.items()) {
        std::optional<json::value> converted = dsh_read_to_json(item);
        if (!converted) return std::nullopt;
        out.push_back(std::move(*converted));
      }
      return json::value(std::move(out));
    }
    case yaml::Value::Kind::Mapping: {
      json::object out;
      for (const yaml::Pair& pair : v.pairs()) {
        std::string key;
        switch (pair.key.kind()) {
          case yaml::Value::Kind::String:
            key = pair.key.text();
            break;
          case yaml::Value::Kind::Bool:
            key = pair.key.as_bool() ? "true" : "false";
            break;
          case yaml::Value::Kind::Int:
            key = std::to_string(pair.key.as_int());
            break;
          case yaml::Value::Kind::UInt:
            key = std::to_string(pair.key.as_uint());
            break;
          case yaml::Value::Kind::Float:
            key = fmt::format("{}", pair.key.as_float());
            break;
          default:
            return std::nullopt;
        }
        std::optional<json::value> converted = dsh_read_to_json(pair.value);
        if (!converted) return std::nullopt;
        out[key] = std::move(*converted);
      }
      return json::value(std::move(out));
    }
    case yaml::Value::Kind::Tagged: {
      std::optional<json::value> inner = dsh_read_to_json(v.inner());
      if (!inner) return std::nullopt;
      json::object out;
      out[v.text()] = std::move(*inner);
      return json::value(std::move(out));
    }
  }
  return std::nullopt;
}

std::string dsh_read_api_key(const json::object& entry, const yaml::Value& credentials) {
  const json::value* ref = entry.if_contains("apiKeyEnv");
  std::string name = ref && ref->is_string() ? std::string(ref->get_string()) : std::string();
  if (std::optional<std::string> stored = dsh_credential_ref(credentials, name)) return *stored;
  if (!name.empty()) {
    if (const char* env = std::getenv(name.c_str()); env && text::is_valid_utf8(env)) return env;
  }
  return {};
}

json::object dsh_read_models(const json::object& entry) {
  json::object models;
  const json::value* list = entry.if_contains("models");
  if (!list || !list->is_array()) return models;
  for (const json::value& element : list->get_array()) {
    const json::object* source = element.if_object();
    const json::value* id = source ? source->if_contains("id") : nullptr;
    if (!id || !id->is_string()) continue;
    json::object model = *source;
    json::object limit;
    if (const json::value* context = model.if_contains("contextWindow")) limit["context"] = *context;
    if (const json::value* output = model.if_contains("maxTokens")) limit["output"] = *output;
    model["limit"] = std::move(limit);
    if (const json::value* efforts = model.if_contains("reasoningEfforts")) {
      std::optional<json::value> normalized = normalize_reasoning_efforts(*efforts);
      if (!normalized) {
        model.erase("reasoningEfforts");
      } else {
        model["reasoning"] = normalized->is_object();
        model["reasoningEfforts"] = std::move(*normalized);
      }
    }
    if (const json::value* input = model.if_contains("input")) {
      json::object modalities;
      modalities["input"] = *input;
      modalities["output"] = json::array{"text"};
      model["modalities"] = std::move(modalities);
    }
    models[id->get_string()] = std::move(model);
  }
  return models;
}

json::object dsh_read_profile(const sfs::path& patch, const sfs::path& credentials_path) {
  yaml::Value override_entry = dsh_llm_override(read_file_to_string(patch));
  yaml::Value credentials = dsh_read_credentials(credentials_path);
  json::object profile;
  const yaml::Value* config = override_entry.untagged().get("config");
  const yaml::Value* providers = config ? config->untagged().get("providers") : nullptr;
  if (!providers) return profile;
  for (const yaml::Pair& pair : providers->untagged().pairs()) {
    const yaml::Value& key = pair.key.untagged();
    if (!key.is_string()) throw AppError::config("Invalid DeepSeek Harness provider id");
    const std::string& id = key.text();
    std::optional<json::value> converted = dsh_read_to_json(pair.value);
    if (!converted)
      throw AppError::config(fmt::format("Provider '{}' contains dynamic YAML; edit it in DeepSeek Harness", id));
    if (!converted->is_object()) throw AppError::config(fmt::format("Invalid DeepSeek Harness provider '{}'", id));
    profile[id] = dsh_settings_from_entry(id, converted->get_object(), credentials);
  }
  return profile;
}

}  // namespace

json::value dsh_settings_from_entry(std::string_view provider_id, const json::object& entry,
                                    const yaml::Value& credentials) {
  json::object settings = entry;
  const json::value* display = entry.if_contains("displayName");
  settings["name"] = display ? *display : json::value(std::string(provider_id));
  json::object options;
  const json::value* base_url = entry.if_contains("baseURL");
  options["baseURL"] = base_url ? *base_url : json::value(nullptr);
  options["apiKey"] = dsh_read_api_key(entry, credentials);
  const json::value* headers = entry.if_contains("headers");
  options["headers"] = headers ? *headers : json::value(json::object());
  settings["options"] = std::move(options);
  settings["models"] = dsh_read_models(entry);
  return settings;
}

json::object read_dsh_providers() {
  const sfs::path credentials_path = dsh_credentials_path();
  const sfs::path primary = dsh_primary_profile_patch();
  json::object result;
  for (const sfs::path& patch : dsh_profile_patch_files()) {
    json::object profile;
    try {
      profile = dsh_read_profile(patch, credentials_path);
    } catch (const AppError& e) {
      if (dsh_same_path(patch, primary)) throw attach_dsh_yaml_error_path(patch, e);
      spdlog::warn("跳过无法解析的 DeepSeek Harness profile {}: {}", patch.string(), e.display());
      continue;
    }
    for (auto& item : profile)
      if (!result.contains(item.key())) result[item.key()] = std::move(item.value());
  }
  return result;
}

}  // namespace vellmar::tools
