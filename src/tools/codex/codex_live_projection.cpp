#include "tools/codex/codex_live_projection.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.h"
#include "core/text.h"

namespace vellmar::tools {

namespace {

using formats::TomlDocument;
using formats::TomlItem;
using formats::TomlTable;
using formats::TomlValue;

bool codex_id_in(std::string_view id, const auto& set) { return std::find(set.begin(), set.end(), id) != set.end(); }

// A key counts as present when its item is not empty, whatever its type.
bool codex_key_present(const TomlTable& table, std::string_view key) {
  const TomlItem* item = table.get(key);
  return item && !item->is_none();
}

// The last component of a path text, "/" and "\" both separating; none when there is no file name.
std::optional<std::string_view> codex_path_file_name(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

AppError codex_official_fallback_error() {
  return AppError::localized(
      "provider.codex.config.official_auth_fallback",
      "该 Codex 配置没有可用的 API 密钥，而 requires_openai_auth = true（或顶层 openai_base_url）会让 Codex 回退使用 "
      "auth.json 里的登录凭据访问第三方地址。请为供应商填写 API 密钥，或移除该回退指令",
      "This Codex config has no usable API key, and requires_openai_auth = true (or a top-level openai_base_url) "
      "would make Codex fall back to whatever login auth.json holds for a third-party route. Add an API key to the "
      "provider or remove the fallback directive");
}

TomlTable codex_base_url_table(const std::string& url) {
  TomlTable table = TomlTable::standard();
  table.set("name", TomlItem(TomlValue::string("Custom")));
  table.set("base_url", TomlItem(TomlValue::string(url)));
  table.set("wire_api", TomlItem(TomlValue::string("responses")));
  return table;
}

// The value of a top-level key, without decoration; none when the key holds no value.
std::optional<TomlValue> codex_root_value(const TomlTable& root, std::string_view key) {
  const TomlItem* item = root.get(key);
  const TomlValue* value = item ? item->as_value() : nullptr;
  if (!value) return std::nullopt;
  return formats::toml_value_without_decor(*value);
}

}  // namespace

std::optional<std::string> codex_bearer_token(const TomlDocument& doc, const TomlTable* table,
                                              const json::value& settings) {
  if (const json::object* obj = settings.if_object()) {
    const json::value* auth = obj->if_contains("auth");
    const json::object* auth_obj = auth ? auth->if_object() : nullptr;
    const json::value* key = auth_obj ? auth_obj->if_contains("OPENAI_API_KEY") : nullptr;
    if (key && key->is_string()) {
      std::string_view trimmed = text::trim(std::string_view(key->get_string()));
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  if (table)
    if (auto token = formats::toml_nonblank_string(table->get("experimental_bearer_token"))) return token;
  return formats::toml_nonblank_string(doc.root().get("experimental_bearer_token"));
}

bool codex_has_authorization_header(const TomlItem* item) {
  const TomlTable* table = item ? item->as_table_like() : nullptr;
  if (!table) return false;
  return std::any_of(table->entries().begin(), table->entries().end(),
                     [](const TomlTable::Entry& e) { return text::iequals_ascii(e.key.name, "authorization"); });
}

bool codex_requires_openai_auth(const TomlTable& table) {
  const TomlItem* item = table.get("requires_openai_auth");
  const TomlValue* value = item ? item->as_value() : nullptr;
  return value && value->as_boolean() == std::optional<bool>(true);
}

const TomlItem* codex_provider_catalog_entry(const TomlDocument& doc) {
  const TomlItem* item = doc.root().get("model_catalog_json");
  const TomlValue* value = item ? item->as_value() : nullptr;
  const std::string* text = value ? value->as_string() : nullptr;
  if (!text) return nullptr;
  auto name = codex_path_file_name(*text);
  if (name && *name == CODEX_MANAGED_MODEL_CATALOG_FILE) return nullptr;
  return item;
}

CodexLiveProjection build_codex_live_config(const json::value& settings, bool official, bool managed) {
  const json::object* obj = settings.if_object();
  if (!obj) throw AppError::config("Codex 供应商配置必须是 JSON 对象");
  if (!obj->contains("auth")) throw AppError::config("Codex 供应商配置缺少 'auth' 字段");

  std::string config = formats::settings_config_toml_text(settings);
  TomlDocument doc;
  try {
    doc = TomlDocument::parse(config);
  } catch (const formats::TomlParseFailure& e) {
    throw AppError::localized("provider.codex.config.invalid",
                              fmt::format("供应商的 Codex config.toml 无法解析：{}", e.what()),
                              fmt::format("The provider's Codex config.toml cannot be parsed: {}", e.what()));
  }
  const TomlTable& root = doc.root();

  CodexLiveProjection out;
  for (std::string_view key : CODEX_MODEL_KEYS)
    if (auto value = codex_root_value(root, key)) out.model_entries.emplace_back(std::string(key), std::move(*value));
  if (const TomlItem* catalog = codex_provider_catalog_entry(doc))
    out.model_entries.emplace_back("model_catalog_json", formats::toml_value_without_decor(*catalog->as_value()));
  for (const auto& [table_name, key] : CODEX_NESTED_PROVIDER_KEYS) {
    const TomlItem* parent = root.get(table_name);
    const TomlTable* table = parent ? parent->as_table_like() : nullptr;
    const TomlItem* item = table ? table->get(key) : nullptr;
    if (const TomlValue* value = item ? item->as_value() : nullptr)
      out.nested_entries.emplace_back(formats::TomlKeyPath{std::string(table_name), std::string(key)},
                                      formats::toml_value_without_decor(*value));
  }
  for (std::string_view key : CODEX_OPTIONAL_KEYS)
    if (auto value = codex_root_value(root, key))
      out.optional_entries.emplace_back(std::string(key), std::move(*value));

  if (official) {
    out.selection.kind = CodexProviderSelection::Kind::Official;
    return out;
  }

  bool has_keys = std::any_of(root.entries().begin(), root.entries().end(),
                              [](const TomlTable::Entry& e) { return !e.item.is_none(); });
  if (!has_keys && codex_bearer_token(doc, nullptr, settings))
    throw AppError::localized("provider.codex.config.missing",
                              "Codex 第三方供应商缺少 config.toml 配置，无法写入 bearer token",
                              "Codex third-party provider is missing config.toml, cannot write bearer token");

  std::optional<std::string> id = formats::toml_nonblank_string(root.get("model_provider"));
  const TomlItem* providers_item = root.get("model_providers");
  const TomlTable* providers = providers_item ? providers_item->as_table_like() : nullptr;
  const TomlItem* id_entry = (id && providers) ? providers->get(*id) : nullptr;

  TomlTable table = TomlTable::standard();
  std::string default_name;
  std::optional<TomlTable> reserved_copy;
  if (id && codex_id_in(*id, CODEX_RESERVED_PROVIDER_IDS)) reserved_copy = formats::toml_table_like_as_table(id_entry);

  if (reserved_copy) {
    table = std::move(*reserved_copy);
    table.set("wire_api", TomlItem(TomlValue::string("responses")));
    default_name = "Custom";
  } else if (id && (*id == "ollama" || *id == "lmstudio" || codex_id_in(*id, CODEX_BEDROCK_PROVIDER_IDS))) {
    out.selection.kind = CodexProviderSelection::Kind::BuiltIn;
    out.selection.id = *id;
    if (codex_id_in(*id, CODEX_BEDROCK_PROVIDER_IDS)) out.selection.table = formats::toml_table_like_as_table(id_entry);
    return out;
  } else if (id && *id != "openai") {
    auto copy = formats::toml_table_like_as_table(id_entry);
    if (!copy)
      throw AppError::localized(
          "provider.codex.config.no_custom_provider",
          fmt::format("Codex 配置选择了 model_provider = \"{0}\"，但没有对应的 [model_providers.{0}] 表", *id),
          fmt::format("The Codex config selects model_provider = \"{0}\" but has no [model_providers.{0}] table", *id));
    table = std::move(*copy);
    default_name = *id;
  } else {
    if (auto url = formats::toml_nonblank_string(root.get("openai_base_url"))) {
      table = codex_base_url_table(*url);
    } else if (id) {  // "openai" without an entry or a URL
      if (codex_bearer_token(doc, nullptr, settings))
        throw AppError::localized(
            "provider.codex.config.no_custom_provider",
            "Codex 第三方配置必须包含自定义 model_providers 条目以承载 API 密钥（Codex 不识别顶层 "
            "experimental_bearer_token）",
            "A Codex third-party config must define a custom model_providers entry to carry the API key (Codex "
            "ignores a top-level experimental_bearer_token)");
      throw codex_official_fallback_error();
    } else if (auto base = formats::toml_nonblank_string(root.get("base_url"))) {
      table = codex_base_url_table(*base);
    } else {
      out.selection.kind = CodexProviderSelection::Kind::NoProvider;
      return out;
    }
    default_name = "Custom";
  }

  if (!formats::toml_nonblank_string(table.get("name"))) table.set("name", TomlItem(TomlValue::string(default_name)));

  CodexCustomAuth auth;
  bool requires_auth = codex_requires_openai_auth(table);
  bool header_auth =
      codex_has_authorization_header(table.get("http_headers")) || codex_has_authorization_header(table.get("env_http_headers"));
  if (codex_key_present(table, "env_key")) {
    auth = CodexCustomAuth::EnvKey;
  } else if (codex_key_present(table, "auth") || codex_key_present(table, "aws") || (!requires_auth && header_auth)) {
    auth = CodexCustomAuth::ProviderAuth;
  } else if (auto key = codex_bearer_token(doc, &table, settings)) {
    table.set("experimental_bearer_token", TomlItem(TomlValue::string(*key)));
    auth = CodexCustomAuth::BearerToken;
  } else {
    bool falls_back = codex_key_present(root, "openai_base_url")
                          ? (!codex_key_present(root, "model_providers") || requires_auth)
                          : requires_auth;
    if (falls_back && !managed) throw codex_official_fallback_error();
    auth = (codex_key_present(table, "query_params") || header_auth) ? CodexCustomAuth::ProviderAuth
                                                                     : CodexCustomAuth::NoKey;
  }
  if (auth == CodexCustomAuth::ProviderAuth || auth == CodexCustomAuth::NoKey) table.remove("requires_openai_auth");

  out.selection.kind = CodexProviderSelection::Kind::Custom;
  out.selection.table = std::move(table);
  out.selection.auth = auth;
  return out;
}

std::string render_codex_projection_text(const CodexLiveProjection& projection) {
  TomlDocument doc;
  TomlTable& root = doc.root();
  for (const auto& [key, value] : projection.model_entries) root.set(key, TomlItem(value));
  for (const auto& [key, value] : projection.optional_entries) root.set(key, TomlItem(value));
  const CodexProviderSelection& selection = projection.selection;
  if (selection.kind == CodexProviderSelection::Kind::Custom && selection.table) {
    root.set("model_provider", TomlItem(TomlValue::string("custom")));
    TomlTable providers = TomlTable::standard();
    providers.set_implicit(true);
    providers.set("custom", TomlItem(*selection.table));
    root.set("model_providers", TomlItem(std::move(providers)));
  }
  return doc.render();
}

}  // namespace vellmar::tools
