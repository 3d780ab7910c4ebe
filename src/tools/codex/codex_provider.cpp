#include "tools/codex/codex_provider.h"

#include "core/error.h"
#include "core/text.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"
#include "tools/codex/codex_live_projection.h"
#include "tools/model_suffix.h"

#include <algorithm>

namespace vellmar::tools {

namespace {

using formats::TomlDocument;
using formats::TomlTable;

std::optional<TomlDocument> parse_codex_toml(std::string_view text) {
  try {
    return TomlDocument::parse(text);
  } catch (const formats::TomlParseFailure&) {
    return std::nullopt;
  }
}

// A string value of a table, trimmed; none when absent, not a string or blank.
std::optional<std::string> codex_toml_text(const TomlTable* table, std::string_view key) {
  return table ? formats::toml_nonblank_string(table->get(key)) : std::nullopt;
}

const TomlTable* codex_toml_table(const TomlTable* table, std::string_view key) {
  const formats::TomlItem* item = table ? table->get(key) : nullptr;
  return item ? item->as_table_like() : nullptr;
}

// A `model_provider = "custom"` whose table holds exactly the stand-in entry the program writes for the
// OpenAI login; such a configuration names no provider of its own.
bool is_openai_placeholder(const TomlTable& root) {
  const formats::TomlItem* mp = root.get("model_provider");
  const formats::TomlValue* mp_value = mp ? mp->as_value() : nullptr;
  if (!mp_value || !mp_value->as_string() || *mp_value->as_string() != "custom") return false;
  const TomlTable* custom = codex_toml_table(codex_toml_table(&root, "model_providers"), "custom");
  if (!custom || custom->size() != 4) return false;
  auto is_string = [&](std::string_view key, std::string_view want) {
    const formats::TomlItem* item = custom->get(key);
    const formats::TomlValue* v = item ? item->as_value() : nullptr;
    return v && v->as_string() && *v->as_string() == want;
  };
  auto is_true = [&](std::string_view key) {
    const formats::TomlItem* item = custom->get(key);
    const formats::TomlValue* v = item ? item->as_value() : nullptr;
    return v && v->as_boolean() == std::optional<bool>(true);
  };
  return is_string("name", "OpenAI") && is_true("requires_openai_auth") && is_true("supports_websockets") &&
         is_string("wire_api", "responses");
}

bool is_builtin_model_provider(std::string_view id) {
  return id == "openai" || id == "amazon-bedrock" || id == "ollama" || id == "lmstudio";
}

// The configuration names an endpoint or a credential of its own.
bool codex_config_has_own_endpoint(std::string_view config_text) {
  std::optional<TomlDocument> doc = parse_codex_toml(config_text);
  if (!doc) return false;
  const TomlTable& root = doc->root();
  std::optional<std::string> model_provider;
  const TomlTable* active = nullptr;
  if (!is_openai_placeholder(root)) {
    model_provider = codex_toml_text(&root, "model_provider");
    if (model_provider) active = codex_toml_table(codex_toml_table(&root, "model_providers"), *model_provider);
  }
  // bearer token of the active provider
  if (model_provider && !is_builtin_model_provider(*model_provider) && codex_toml_text(active, "experimental_bearer_token")) {
    return true;
  }
  if (codex_toml_text(&root, "experimental_bearer_token")) return true;
  // base URL through the active provider
  if (active ? active->get("base_url") != nullptr : root.get("base_url") != nullptr) return true;
  return model_provider && *model_provider != "openai";
}

bool codex_has_custom_endpoint(const json::object& settings) {
  for (std::string_view key : {"baseUrl", "baseURL", "base_url"}) {
    const json::value* v = settings.if_contains(key);
    if (v && v->is_string() && !text::trim(std::string_view(v->get_string())).empty()) return true;
  }
  const json::value* config = settings.if_contains("config");
  return config && config->is_string() && codex_config_has_own_endpoint(std::string_view(config->get_string()));
}

}  // namespace

std::vector<std::string> codex_declared_models(const json::value& settings, std::string_view config_text) {
  std::vector<std::string> out;
  const json::object* obj = settings.if_object();
  const json::value* catalog = obj ? obj->if_contains("modelCatalog") : nullptr;
  const json::value* models = catalog && catalog->is_object() ? catalog->get_object().if_contains("models") : nullptr;
  if (models && models->is_array()) {
    for (const json::value& entry : models->get_array()) {
      const json::value* model = entry.is_object() ? entry.get_object().if_contains("model") : nullptr;
      if (!model || !model->is_string()) continue;
      std::string id(text::trim(std::string_view(model->get_string())));
      if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
    }
  }
  std::optional<std::string> configured;
  if (std::optional<TomlDocument> doc = parse_codex_toml(config_text)) configured = codex_toml_text(&doc->root(), "model");
  if (!configured) return out;
  if (is_copilot_fusion_auto(*configured)) {
    if (std::none_of(out.begin(), out.end(), [](const std::string& id) { return is_copilot_fusion_auto(id); })) {
      out.insert(out.begin(), std::string(CODEX_COPILOT_FUSION_AUTO));
    }
  } else if (out.empty()) {
    out.push_back(std::move(*configured));
  }
  return out;
}

bool is_codex_official_auth(const model::Provider& provider) {
  bool builtin_id = false;
  if (provider.id_ == "codex-official") {
    if (provider.is_official()) return true;
    builtin_id = true;
  }
  const json::object* settings = provider.settings_config_.if_object();
  if (!settings) return false;
  const json::value* auth = settings->if_contains("auth");
  if (!auth || !auth->is_object()) return false;
  const json::value* config = settings->if_contains("config");
  if (config && !config->is_null() && !config->is_string()) return false;
  if (codex_has_custom_endpoint(*settings)) return false;
  if (provider.meta_) {
    std::optional<std::string> account = provider.meta_->bound_account_id("codex_oauth");
    if (account && !text::trim(*account).empty()) return true;
  }
  const json::value* key = auth->get_object().if_contains("OPENAI_API_KEY");
  if (key && key->is_string() && !text::trim(std::string_view(key->get_string())).empty()) return false;
  return builtin_id || provider.is_official();
}

bool is_copilot_fusion_auto(std::string_view id) { return strip_1m_suffix(id) == CODEX_COPILOT_FUSION_AUTO; }

std::optional<std::string> codex_provider_config_problem(const model::Provider& provider) {
  // A routed member is written with the projection the Codex writer renders for it, so whatever the
  // renderer refuses cannot be routed either.
  try {
    (void)build_codex_live_config(provider.settings_config_, false, false);
  } catch (const AppError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace vellmar::tools
