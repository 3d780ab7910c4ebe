#include "tools/grokbuild/grokbuild_mcp.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/text.h"
#include "tools/grokbuild/grokbuild_dirs.h"
#include "live/file_lock.h"
#include "live/guarded_edit.h"
#include "tools/toml_mcp_entry.h"
#include "tools/import_target.h"
#include "tools/mcp_spec.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;
using formats::TomlItem;
using formats::TomlTable;
using formats::TomlValue;

namespace {



json::object table_to_json(const TomlTable& table) {
  std::vector<const TomlTable::Entry*> members;
  for (const TomlTable::Entry& e : table.entries())
    if (!e.item.is_none()) members.push_back(&e);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key.name < b->key.name; });
  json::object out;
  for (const TomlTable::Entry* e : members) out[e->key.name] = toml_value_to_json(e->item);
  return out;
}

json::value value_to_json(const TomlValue& v) {
  switch (v.kind()) {
    case formats::TomlValueKind::String: return json::value(*v.as_string());
    case formats::TomlValueKind::Integer: return json::value(*v.as_integer());
    case formats::TomlValueKind::Float: {
      double d = *v.as_float();
      return std::isfinite(d) ? json::value(d) : json::value(nullptr);
    }
    case formats::TomlValueKind::Boolean: return json::value(*v.as_boolean());
    case formats::TomlValueKind::Datetime: return json::value(*v.as_datetime());
    case formats::TomlValueKind::Array: {
      json::array out;
      for (const TomlValue& el : v.as_array()->values()) out.push_back(value_to_json(el));
      return out;
    }
    case formats::TomlValueKind::InlineTable: return table_to_json(*v.as_inline_table());
  }
  return nullptr;
}

std::string parse_error_text(const formats::TomlParseFailure& f) { return f.error().display(); }

void write_document(const formats::TomlDocument& doc) {
  fs::atomic_write(get_grokbuild_config_path(), doc.render(), MCP_FILE_MODE);
}

}  // namespace

json::value toml_value_to_json(const TomlItem& item) {
  if (const TomlValue* v = item.as_value()) return value_to_json(*v);
  if (const TomlTable* t = item.as_table()) return table_to_json(*t);
  if (const formats::TomlArrayOfTables* aot = item.as_array_of_tables()) {
    json::array out;
    for (const TomlTable& t : aot->tables()) out.push_back(table_to_json(t));
    return out;
  }
  return nullptr;
}

sfs::path get_grokbuild_config_path() { return tools::get_grokbuild_config_dir() / "config.toml"; }

bool grokbuild_config_present() { return metadata_readable(tools::get_grokbuild_config_dir()); }

std::string read_grokbuild_config_text() {
  sfs::path path = get_grokbuild_config_path();
  if (!metadata_readable(path)) return {};
  return live::read_optional_text_file(path).value_or(std::string());
}

namespace {

// The edits below read config.toml and write it back; the caller holds the file's lock across both.
void write_grokbuild_entry(std::string_view id, const json::value& definition) {
  std::string text = read_grokbuild_config_text();
  formats::TomlDocument doc;
  if (!text::trim(text).empty()) {
    try {
      doc = formats::TomlDocument::parse(text);
    } catch (const formats::TomlParseFailure& f) {
      throw AppError::mcp_validation(fmt::format("解析 Grok Build config.toml 失败: {}", parse_error_text(f)));
    }
  }
  TomlTable& root = doc.root();
  TomlItem* servers = root.get("mcp_servers");
  if (servers && !servers->is_none() && !servers->as_table_like())
    throw AppError::mcp_validation("Grok Build config.toml 的 mcp_servers 不是表，未修改文件");
  if (!servers || !servers->as_table_like()) servers = &root.set("mcp_servers", TomlItem(TomlTable::standard()));

  TomlTable entry = build_toml_mcp_entry(definition);
  if (const TomlItem* http_headers = entry.get("http_headers")) {
    TomlItem headers = *http_headers;
    entry.remove("http_headers");
    entry.set("headers", std::move(headers));
  }
  servers->as_table_like()->set(id, TomlItem(std::move(entry)));
  write_document(doc);
}

void remove_grokbuild_entry(std::string_view id) {
  if (!metadata_readable(get_grokbuild_config_path())) return;
  std::string text = read_grokbuild_config_text();
  formats::TomlDocument doc;
  try {
    doc = formats::TomlDocument::parse(text);
  } catch (const formats::TomlParseFailure& f) {
    spdlog::warn("[mcp::grokbuild] 解析 Grok Build config.toml 失败: {}，跳过删除操作", parse_error_text(f));
    return;
  }
  if (TomlItem* servers = doc.root().get("mcp_servers"); servers && !servers->is_none()) {
    if (TomlTable* table = servers->as_table_like())
      table->remove(id);
    else
      spdlog::warn("[mcp::grokbuild] Grok Build config.toml 的 mcp_servers 不是表，无法删除服务器 '{}'", id);
  }
  write_document(doc);
}

}  // namespace

void sync_server_to_grokbuild(std::string_view id, const json::value& definition) {
  if (!grokbuild_config_present()) return;
  live::with_file_ops_lock(live::file_ops_lock_for(get_grokbuild_config_path()),
                           [&] { write_grokbuild_entry(id, definition); });
}

void remove_server_from_grokbuild(std::string_view id) {
  if (!grokbuild_config_present()) return;
  live::with_file_ops_lock(live::file_ops_lock_for(get_grokbuild_config_path()), [&] { remove_grokbuild_entry(id); });
}

std::size_t import_mcp_from_grokbuild(model::MultiAppConfig& target) {
  std::string text = read_grokbuild_config_text();
  if (text::trim(text).empty()) return 0;
  formats::TomlDocument doc;
  try {
    doc = formats::TomlDocument::parse(text);
  } catch (const formats::TomlParseFailure& f) {
    throw AppError::mcp_validation(fmt::format("解析 ~/.grok/config.toml 失败: {}", parse_error_text(f)));
  }
  const TomlTable* servers = toml_table_of(doc.root().get("mcp_servers"));
  if (!servers) return 0;
  import_target_servers(target);

  std::vector<const TomlTable::Entry*> ids;
  for (const TomlTable::Entry& e : servers->entries())
    if (!e.item.is_none()) ids.push_back(&e);
  std::sort(ids.begin(), ids.end(), [](const auto* a, const auto* b) { return a->key.name < b->key.name; });

  std::size_t count = 0;
  for (const TomlTable::Entry* server : ids) {
    const std::string& id = server->key.name;
    const TomlTable* entry = toml_table_of(&server->item);
    if (!entry) continue;
    json::object definition;
    for (auto& [key, value] : table_to_json(*entry))
      definition[key == "http_headers" ? std::string_view("headers") : std::string_view(key)] = value;
    if (!definition.contains("type")) definition["type"] = definition.contains("url") ? "http" : "stdio";
    json::value spec_value(std::move(definition));
    try {
      validate_mcp_server_spec(spec_value);
    } catch (const AppError& e) {
      spdlog::warn("[mcp::grokbuild] 跳过无效 Grok Build MCP 项 '{}': {}", id, e.display());
      continue;
    }
    if (import_entry_into_target(target, id, spec_value, model::AppType::GrokBuild) != ImportOutcome::AlreadyEnabled)
      ++count;
  }
  return count;
}

}  // namespace vellmar::tools
