#include "tools/codex/codex_provider_auth.h"

#include "core/text.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"
#include "model/provider.h"

#include <array>

namespace vellmar::tools {

namespace {

using formats::TomlDocument;
using formats::TomlItem;
using formats::TomlTable;

std::optional<TomlDocument> parse_codex_toml(std::string_view text) {
  try {
    return TomlDocument::parse(text);
  } catch (const formats::TomlParseFailure&) {
    return std::nullopt;
  }
}

const TomlTable* codex_table_at(const TomlTable& table, std::string_view key) {
  const TomlItem* item = table.get(key);
  return item ? item->as_table_like() : nullptr;
}

const std::string* codex_string_at(const TomlTable* table, std::string_view key) {
  if (!table) return nullptr;
  const TomlItem* item = table->get(key);
  const formats::TomlValue* value = item ? item->as_value() : nullptr;
  return value ? value->as_string() : nullptr;
}

std::optional<std::string> codex_trimmed_nonblank(const std::string* s) {
  if (!s) return std::nullopt;
  std::string_view t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The placeholder provider some configs carry: model_provider "custom" whose table holds exactly
// name "OpenAI", requires_openai_auth, supports_websockets and wire_api "responses".
bool is_placeholder_custom_provider(const TomlTable& root) {
  const std::string* mp = codex_string_at(&root, "model_provider");
  if (!mp || *mp != "custom") return false;
  const TomlTable* providers = codex_table_at(root, "model_providers");
  const TomlTable* custom = providers ? codex_table_at(*providers, "custom") : nullptr;
  if (!custom || custom->size() != 4) return false;
  auto flag = [&](std::string_view key) {
    const TomlItem* item = custom->get(key);
    const formats::TomlValue* v = item ? item->as_value() : nullptr;
    return v && v->as_boolean() == std::optional<bool>(true);
  };
  const std::string* name = codex_string_at(custom, "name");
  const std::string* wire = codex_string_at(custom, "wire_api");
  return name && *name == "OpenAI" && wire && *wire == "responses" && flag("requires_openai_auth") &&
         flag("supports_websockets");
}

// Whether the config names an endpoint or a key of its own.
bool codex_config_has_custom_endpoint(std::string_view config_text) {
  auto doc = parse_codex_toml(config_text);
  if (!doc) return false;
  const TomlTable& root = doc->root();
  const bool placeholder = is_placeholder_custom_provider(root);
  if (!placeholder && codex_provider_auth_source(config_text)) return true;
  std::optional<std::string> active;
  if (!placeholder) active = codex_trimmed_nonblank(codex_string_at(&root, "model_provider"));
  // The active provider's base_url, else the top-level one.
  const TomlTable* providers = codex_table_at(root, "model_providers");
  const TomlTable* entry = active && providers ? codex_table_at(*providers, *active) : nullptr;
  if (entry ? codex_string_at(entry, "base_url") != nullptr : codex_string_at(&root, "base_url") != nullptr) return true;
  return active && *active != "openai";
}

}  // namespace

bool is_codex_builtin_provider_id(std::string_view id) {
  static constexpr std::array<std::string_view, 5> builtin = {"amazon-bedrock", "amazon-bedrock-runtime", "openai",
                                                              "ollama", "lmstudio"};
  for (std::string_view b : builtin)
    if (b == id) return true;
  return false;
}

std::optional<std::string> codex_provider_auth_source(std::string_view config_text) {
  if (config_text.find("experimental_bearer_token") == std::string_view::npos) return std::nullopt;
  auto doc = parse_codex_toml(config_text);
  if (!doc) return std::nullopt;
  const TomlTable& root = doc->root();
  std::optional<std::string> id = codex_trimmed_nonblank(codex_string_at(&root, "model_provider"));
  const std::string* token = nullptr;
  if (id && !is_codex_builtin_provider_id(*id)) {
    const TomlTable* providers = codex_table_at(root, "model_providers");
    token = codex_string_at(providers ? codex_table_at(*providers, *id) : nullptr, "experimental_bearer_token");
  }
  if (!token) token = codex_string_at(&root, "experimental_bearer_token");
  return codex_trimmed_nonblank(token);
}

bool is_codex_official_auth(const model::Provider& provider) {
  const bool official_id = provider.id_ == "codex-official";
  if (official_id && provider.is_official()) return true;
  const json::object* settings = provider.settings_config_.if_object();
  if (!settings) return false;
  const json::value* auth = settings->if_contains("auth");
  if (!auth || !auth->is_object()) return false;
  const json::value* config = settings->if_contains("config");
  if (config && !config->is_null() && !config->is_string()) return false;
  for (std::string_view key : {"baseUrl", "baseURL", "base_url"}) {
    const json::value* v = settings->if_contains(key);
    if (v && v->is_string() && !text::trim(v->get_string()).empty()) return false;
  }
  if (config && config->is_string() && codex_config_has_custom_endpoint(config->get_string())) return false;
  if (provider.meta_) {
    auto account = provider.meta_->bound_account_id("codex_oauth");
    if (account && !text::trim(*account).empty()) return true;
  }
  const json::value* key = auth->as_object().if_contains("OPENAI_API_KEY");
  if (key && key->is_string() && !text::trim(key->get_string()).empty()) return false;
  return official_id || provider.is_official();
}

}  // namespace vellmar::tools
