#include "tools/codex/codex_provider_auth.h"

#include "core/text.h"
#include "formats/toml_edit.h"

#include <array>

namespace vellmar::tools {

namespace {

using formats::TomlDocument;
using formats::TomlItem;
using formats::TomlTable;

std::optional<TomlDocument> parse_codex_auth_toml(std::string_view text) {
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
  auto doc = parse_codex_auth_toml(config_text);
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

}  // namespace vellmar::tools
