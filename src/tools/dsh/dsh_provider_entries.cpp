#include "tools/dsh/dsh_provider_entries.h"

#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "formats/yaml_value.h"
#include "tools/dsh/dsh_config.h"
#include "tools/dsh/dsh_credentials.h"
#include "tools/dsh/dsh_yaml_guard.h"
#include "tools/provider_file_checks.h"

namespace vellmar::tools {

namespace {

using formats::yaml::Value;

constexpr std::string_view dsh_llm_plugin_id = "llm-pi-ai";
constexpr std::string_view dsh_api_protocols[] = {"openai-responses", "openai-completions", "anthropic-messages"};

Value& dsh_untagged_mut(Value& v) {
  Value* p = &v;
  while (p->is_tagged()) p = &p->items().front();
  return *p;
}

const json::value* member(const json::value& v, std::string_view key) {
  const json::object* obj = v.if_object();
  return obj != nullptr ? obj->if_contains(key) : nullptr;
}

const boost::json::string* string_member(const json::value& v, std::string_view key) {
  const json::value* found = member(v, key);
  return found != nullptr ? found->if_string() : nullptr;
}

bool valid_provider_id(std::string_view id) {
  if (id.empty() || id == dsh_reserved_provider_id || id.front() == '-' || id.back() == '-') return false;
  if (id.find("--") != std::string_view::npos) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool positive_integer(const json::value& v) {
  if (v.is_int64()) return v.get_int64() > 0;
  if (v.is_uint64()) return v.get_uint64() > 0;
  return false;
}

bool is_effort_name(std::string_view key) {
  for (std::string_view name : dsh_reasoning_effort_names) {
    if (key == name) return true;
  }
  return false;
}

bool is_non_blank_string(const boost::json::string* s) { return s != nullptr && !text::trim(std::string_view(*s)).empty(); }

// The model entry the profile holds for one model of the settings.
json::object dsh_model_entry(std::string_view model_id, const json::value& settings) {
  json::object model = settings.as_object();
  model["id"] = boost::json::string(model_id);

  if (const json::value* limit = model.if_contains("limit")) {
    json::value copy = *limit;
    const json::value* context = member(copy, "context");
    if (context != nullptr && !context->is_null()) model["contextWindow"] = *context;
    const json::value* output = member(copy, "output");
    if (output != nullptr && !output->is_null()) model["maxTokens"] = *output;
  }
  model.erase("limit");

  const json::array* kinds = nullptr;
  if (const json::value* modalities = model.if_contains("modalities")) {
    if (const json::value* input = member(*modalities, "input")) kinds = input->if_array();
  }
  if (kinds == nullptr) {
    if (const json::value* input = model.if_contains("input")) kinds = input->if_array();
  }
  json::array kept;
  if (kinds != nullptr) {
    for (const json::value& kind : *kinds) {
      const boost::json::string* s = kind.if_string();
      if (s != nullptr && (*s == "text" || *s == "image")) kept.push_back(kind);
    }
  }
  model.erase("input");
  if (!kept.empty()) model["input"] = std::move(kept);
  model.erase("modalities");

  const json::value* reasoning = model.if_contains("reasoning");
  bool reasoning_off = reasoning != nullptr && reasoning->is_bool() && !reasoning->get_bool();
  bool reasoning_on = reasoning != nullptr && reasoning->is_bool() && reasoning->get_bool();
  if (reasoning_off) {
    model["reasoningEfforts"] = false;
  } else {
    if (const json::value* efforts = model.if_contains("reasoningEfforts")) {
      std::optional<json::value> normalized = normalize_reasoning_efforts(*efforts);
      if (normalized) {
        model["reasoningEfforts"] = std::move(*normalized);
      } else {
        model.erase("reasoningEfforts");
      }
    }
    if (reasoning_on && !model.contains("reasoningEfforts")) {
      json::object defaults;
      defaults["off"] = nullptr;
      defaults["low"] = "low";
      defaults["medium"] = "medium";
      defaults["high"] = "high";
      model["reasoningEfforts"] = std::move(defaults);
    }
  }
  model.erase("reasoning");
  return model;
}

}  // namespace

void validate_dsh_provider_settings(std::string_view provider_id, const json::value& settings) {
  if (!valid_provider_id(provider_id)) {
    throw AppError::invalid_input(
        "DeepSeek Harness provider ids must be lowercase hyphenated identifiers; deepseek-official is reserved");
  }
  const boost::json::string* api = string_member(settings, "api");
  bool known_api = false;
  for (std::string_view protocol : dsh_api_protocols) known_api = known_api || (api != nullptr && *api == protocol);
  if (!known_api) throw AppError::invalid_input("Select a supported DeepSeek Harness API protocol");

  const json::value* options = member(settings, "options");
  const boost::json::string* base_url = options != nullptr ? string_member(*options, "baseURL") : nullptr;
  if (base_url == nullptr || !is_http_endpoint_url(std::string_view(*base_url))) {
    throw AppError::invalid_input("Enter a valid DeepSeek Harness endpoint URL");
  }
  const boost::json::string* key_env = string_member(settings, "apiKeyEnv");
  if (!is_non_blank_string(string_member(*options, "apiKey")) && (key_env == nullptr || key_env->empty())) {
    throw AppError::invalid_input("Enter an API key or retain a native credential reference");
  }
  const json::value* models = member(settings, "models");
  if (models == nullptr || !models->is_object() || models->get_object().empty()) {
    throw AppError::invalid_input("Add at least one DeepSeek Harness model");
  }
  // Model by model: a bad capacity of an earlier model is reported before a bad later model.
  for (const auto& model : models->get_object()) {
    if (text::trim(std::string_view(model.key())).empty() || !model.value().is_object()) {
      throw AppError::invalid_input("Invalid DeepSeek Harness model");
    }
    const json::value* limit = member(model.value(), "limit");
    if (limit == nullptr) continue;
    for (std::string_view key : {"context", "output"}) {
      const json::value* capacity = member(*limit, key);
      if (capacity != nullptr && !capacity->is_null() && !positive_integer(*capacity)) {
        throw AppError::invalid_input("Model capacities must be positive integers");
      }
    }
  }
}

std::string dsh_credential_ref_name(std::string_view provider_id) {
  std::string name = "ZQ_VARNEL_DSH_";
  for (char c : provider_id) {
    if (c == '-') {
      name += '_';
    } else if (c >= 'a' && c <= 'z') {
      name += static_cast<char>(c - 'a' + 'A');
    } else {
      name += c;
    }
  }
  return name;
}

std::optional<json::value> normalize_reasoning_efforts(const json::value& value) {
  if (value.is_bool() && !value.get_bool()) return json::value(false);
  const json::object* efforts = value.if_object();
  if (efforts == nullptr) return std::nullopt;
  json::object out;
  for (const auto& effort : *efforts) {
    if (!effort.value().is_null() && !effort.value().is_string()) continue;
    std::string_view key = effort.key();
    if (is_effort_name(key)) {
      out[key] = effort.value();
    } else if (key == "false" && !out.contains("off")) {
      out["off"] = effort.value();
    }
  }
  if (out.empty()) return std::nullopt;
  return json::value(std::move(out));
}

Value dsh_llm_override(std::string_view text) {
  std::vector<Value> items = parse_dsh_patch_sequence(text);
  const Value* found = nullptr;
  for (const Value& item : items) {
    const Value* id = item.untagged().get("id");
    if (id == nullptr || !id->untagged().is_string() || id->untagged().text() != dsh_llm_plugin_id) continue;
    if (found != nullptr) throw AppError::config("Duplicate llm-pi-ai overrides");
    found = &item;
  }
  Value entry;
  if (found != nullptr) {
    entry = found->untagged();
  } else {
    entry = Value::mapping();
    entry.set("id", Value::string(std::string(dsh_llm_plugin_id)));
  }
  if (entry.get("config") == nullptr) entry.set("config", Value::mapping());
  Value& config = dsh_untagged_mut(*entry.get("config"));
  if (!config.is_mapping()) throw AppError::config("Invalid DeepSeek Harness llm-pi-ai configuration");
  if (config.get("providers") == nullptr) config.set("providers", Value::mapping());
  if (!config.get("providers")->untagged().is_mapping()) throw AppError::config("Invalid DeepSeek Harness providers mapping");
  return entry;
}

std::optional<Value> dsh_get_provider_entry(std::string_view text, std::string_view provider_id) {
  Value entry = dsh_llm_override(text);
  const Value* found = entry.get("config")->untagged().get("providers")->untagged().get(provider_id);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::string dsh_put_provider_entry(std::string_view text, std::string_view provider_id, const json::value* entry,
                                   bool refuse_existing) {
  Value override_entry = dsh_llm_override(text);
  Value& providers = dsh_untagged_mut(*dsh_untagged_mut(*override_entry.get("config")).get("providers"));
  bool present = providers.get(provider_id) != nullptr;
  if (entry == nullptr && !present) return std::string(text);
  if (refuse_existing && present) {
    throw AppError::conflict("DeepSeek Harness provider '" + std::string(provider_id) + "' already exists");
  }
  if (entry == nullptr) {
    providers.erase(provider_id);
  } else {
    providers.set(provider_id, formats::json_to_yaml_value(*entry));
  }
  return dsh_set_plugin_entry(text, dsh_llm_plugin_id, override_entry);
}

DshProviderEntry dsh_provider_entry_from_settings(std::string_view provider_id, const json::value& settings,
                                                  std::string_view credentials_text) {
  validate_dsh_provider_settings(provider_id, settings);
  const json::object& source = settings.get_object();
  const json::value& options = source.at("options");

  json::object entry = source;
  for (std::string_view key : {"name", "options", "kind", "enabled", "headers"}) entry.erase(key);
  if (const json::value* name = source.if_contains("name")) {
    entry["displayName"] = *name;
  } else {
    entry["displayName"] = boost::json::string(provider_id);
  }
  const json::value* base_url = member(options, "baseURL");
  entry["baseURL"] = base_url != nullptr ? *base_url : json::value(nullptr);
  if (const json::value* headers = member(options, "headers")) entry["headers"] = *headers;

  json::array models;
  for (const auto& model : source.at("models").get_object()) models.push_back(dsh_model_entry(model.key(), model.value()));
  entry["models"] = std::move(models);

  DshProviderEntry result{json::value(), std::string(credentials_text)};
  const boost::json::string* api_key = string_member(options, "apiKey");
  if (is_non_blank_string(api_key)) {
    std::string key(*api_key);
    std::string ref_name = dsh_credential_ref_name(provider_id);
    Value document = parse_dsh_credentials(credentials_text);
    bool kept = false;
    if (const boost::json::string* key_env = string_member(settings, "apiKeyEnv")) {
      std::string env_name(*key_env);
      const char* env_value = std::getenv(env_name.c_str());
      kept = dsh_credential_ref(document, env_name) == key || (env_value != nullptr && key == env_value);
    }
    if (!kept) {
      Value& top = dsh_untagged_mut(document);
      Value* refs = top.get("refs");
      if (refs == nullptr || refs->untagged().is_null()) {
        top.set("refs", Value::mapping());
        refs = top.get("refs");
      }
      dsh_untagged_mut(*refs).set(ref_name, Value::string(key));
      try {
        result.credentials = formats::yaml::emit_document(document);
      } catch (const formats::yaml::WriteError& e) {
        throw AppError::config(e.what());
      }
      entry["apiKeyEnv"] = boost::json::string(ref_name);
    }
  }
  result.entry = std::move(entry);
  return result;
}

bool dsh_profile_text_has_provider(std::string_view text, std::string_view provider_id) {
  for (const Value& item : parse_dsh_patch_sequence(text)) {
    const Value& entry = item.untagged();
    const Value* id = entry.get("id");
    if (id == nullptr || !id->untagged().is_string() || id->untagged().text() != dsh_llm_plugin_id) continue;
    const Value* config = entry.get("config");
    const Value* providers = config != nullptr ? config->untagged().get("providers") : nullptr;
    if (providers != nullptr && providers->untagged().is_mapping() && providers->untagged().get(provider_id) != nullptr) {
      return true;
    }
  }
  return false;
}

bool dsh_profiles_have_provider(std::string_view provider_id) {
  for (const std::filesystem::path& profile : dsh_known_profile_patches()) {
    std::string text = read_file_to_string(profile);
    try {
      if (dsh_profile_text_has_provider(text, provider_id)) return true;
    } catch (const AppError& e) {
      if (e.kind() == AppError::Kind::Config && e.text().starts_with(dsh_invalid_yaml_prefix)) {
        throw AppError::config(e.text() + " (" + path_display(profile) + ")");
      }
      throw;
    }
  }
  return false;
}

}  // namespace vellmar::tools
