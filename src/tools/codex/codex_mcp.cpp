#include "tools/codex/codex_mcp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/text.h"
#include "tools/codex/codex_dirs.h"
#include "live/file_lock.h"
#include "live/guarded_edit.h"
#include "tools/import_target.h"
#include "tools/mcp_spec.h"
#include "tools/toml_mcp_entry.h"
#include "tools/codex/codex_config_file.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;
using formats::TomlArray;
using formats::TomlItem;
using formats::TomlTable;
using formats::TomlValue;

namespace {



bool is_http_like(std::string_view type) { return type == "http" || type == "sse"; }




// Reads config.toml for an edit: none when its metadata cannot be read. AppError Io on a read failure.
std::optional<std::string> read_config_for_edit(const sfs::path& path) {
  if (!metadata_readable(path)) return std::nullopt;
  return live::read_optional_text_file(path);
}

void write_document(const sfs::path& path, const formats::TomlDocument& doc) {
  fs::atomic_write(path, doc.render(), MCP_FILE_MODE);
}

// A table's members in ascending byte order of their keys, as a plain reader presents them.
std::vector<const TomlTable::Entry*> sorted_entries(const TomlTable& table) {
  std::vector<const TomlTable::Entry*> out;
  for (const TomlTable::Entry& e : table.entries())
    if (!e.item.is_none()) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->key.name < b->key.name; });
  return out;
}

// The string-valued members of a table as a JSON object; none when there is none.
std::optional<json::object> string_members_json(const TomlTable* table) {
  if (!table) return std::nullopt;
  json::object out;
  for (const TomlTable::Entry* e : sorted_entries(*table)) {
    const TomlValue* v = e->item.as_value();
    if (v && v->is_string()) out[e->key.name] = *v->as_string();
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// One other member of an imported entry as JSON, or none (with the debug line saying why).
std::optional<json::value> import_other_member(std::string_view key, const TomlItem& item) {
  if (const TomlTable* table = toml_table_of(&item)) {
    if (auto obj = string_members_json(table)) return json::value(std::move(*obj));
    spdlog::debug("[mcp::codex] 跳过复杂对象字段 '{}' (TOML → JSON)", key);
    return std::nullopt;
  }
  if (item.is_array_of_tables()) {
    spdlog::debug("[mcp::codex] 跳过复杂数组字段 '{}' (TOML → JSON)", key);
    return std::nullopt;
  }
  const TomlValue* v = item.as_value();
  if (!v) return std::nullopt;
  if (v->is_datetime()) {
    spdlog::debug("[mcp::codex] 跳过日期时间字段 '{}' (TOML → JSON)", key);
    return std::nullopt;
  }
  if (const TomlArray* arr = v->as_array()) {
    json::array out;
    for (const TomlValue& el : arr->values())
      if (auto j = toml_scalar_to_json(el)) out.push_back(std::move(*j));
    if (!out.empty()) return json::value(std::move(out));
    spdlog::debug("[mcp::codex] 跳过复杂数组字段 '{}' (TOML → JSON)", key);
    return std::nullopt;
  }
  return toml_scalar_to_json(*v);
}

}  // namespace

const TomlTable* toml_table_of(const TomlItem* item) { return item ? item->as_table_like() : nullptr; }
bool codex_config_present() { return metadata_readable(tools::get_codex_config_dir()); }

namespace {

// The edits below read config.toml and write it back; the caller holds the file's lock across both.
void write_codex_entry(const sfs::path& path, std::string_view id, const json::value& definition) {
  std::optional<std::string> text = read_config_for_edit(path);
  formats::TomlDocument doc;
  if (text) {
    try {
      doc = formats::TomlDocument::parse(*text);
    } catch (const formats::TomlParseFailure& f) {
      throw AppError::mcp_validation(fmt::format("解析 config.toml 失败: {}", f.error().display()));
    }
  }
  TomlTable& root = doc.root();

  TomlItem* mcp_item = root.get("mcp");
  if (TomlTable* mcp = mcp_item ? mcp_item->as_table_like() : nullptr; mcp && mcp->contains("servers")) {
    spdlog::warn("[mcp::codex] 检测到错误的 MCP 格式 [mcp.servers]，正在清理并迁移到 [mcp_servers]");
    mcp->remove("servers");
  }

  TomlTable entry = build_toml_mcp_entry(definition);
  entry.remove("timeout");
  entry.remove("autoApprove");

  TomlItem* servers = root.get("mcp_servers");
  if (servers && !servers->is_none() && !servers->as_table_like())
    throw AppError::mcp_validation("config.toml 的 mcp_servers 不是表，未修改文件");
  if (!servers || !servers->as_table_like()) servers = &root.set("mcp_servers", TomlItem(TomlTable::standard()));
  servers->as_table_like()->set(id, TomlItem(std::move(entry)));
  write_document(path, doc);
}

void remove_codex_entry(const sfs::path& path, std::string_view id) {
  std::optional<std::string> text = read_config_for_edit(path);
  if (!text) return;
  formats::TomlDocument doc;
  try {
    doc = formats::TomlDocument::parse(*text);
  } catch (const formats::TomlParseFailure& f) {
    spdlog::warn("[mcp::codex] 解析 Codex config.toml 失败: {}，跳过删除操作", f.error().display());
    return;
  }
  TomlTable& root = doc.root();
  if (TomlItem* servers = root.get("mcp_servers"); servers && !servers->is_none()) {
    if (TomlTable* table = servers->as_table_like())
      table->remove(id);
    else
      spdlog::warn("[mcp::codex] config.toml 的 mcp_servers 不是表，无法删除服务器 '{}'", id);
  }
  if (TomlItem* mcp = root.get("mcp"); mcp && mcp->as_table_like()) {
    TomlItem* wrong = mcp->as_table_like()->get("servers");
    if (wrong && wrong->as_table_like() && wrong->as_table_like()->remove(id))
      spdlog::warn("[mcp::codex] 从错误的 MCP 格式 [mcp.servers] 中清理了服务器 '{}'", id);
  }
  write_document(path, doc);
}

}  // namespace

void sync_server_to_codex(std::string_view id, const json::value& definition) {
  if (!codex_config_present()) return;
  const sfs::path path = tools::get_codex_config_path();
  live::with_file_ops_lock(live::file_ops_lock_for(path), [&] { write_codex_entry(path, id, definition); });
}

void remove_server_from_codex(std::string_view id) {
  if (!codex_config_present()) return;
  const sfs::path path = tools::get_codex_config_path();
  live::with_file_ops_lock(live::file_ops_lock_for(path), [&] { remove_codex_entry(path, id); });
}

std::size_t import_codex_server_table(model::MultiAppConfig& target, const TomlTable& table) {
  std::size_t count = 0;
  for (const TomlTable::Entry* server : sorted_entries(table)) {
    const std::string& id = server->key.name;
    const TomlTable* entry = toml_table_of(&server->item);
    if (!entry) continue;

    const TomlItem* type_item = entry->get("type");
    const TomlValue* type_value = type_item ? type_item->as_value() : nullptr;
    std::string type = type_value && type_value->is_string() ? *type_value->as_string()
                       : entry->contains("url")               ? "http"
                                                              : "stdio";
    json::object definition;
    definition["type"] = type;
    if (type == "stdio") {
      const TomlItem* command = entry->get("command");
      if (command && command->as_value() && command->as_value()->is_string())
        definition["command"] = *command->as_value()->as_string();
      const TomlItem* args = entry->get("args");
      if (args && args->as_value() && args->as_value()->is_array()) {
        json::array strings = toml_string_array_to_json(*args->as_value()->as_array());
        if (!strings.empty()) definition["args"] = std::move(strings);
      }
      const TomlItem* cwd = entry->get("cwd");
      if (cwd && cwd->as_value() && cwd->as_value()->is_string() && !text::trim(*cwd->as_value()->as_string()).empty())
        definition["cwd"] = *cwd->as_value()->as_string();
      if (auto env = string_members_json(toml_table_of(entry->get("env")))) definition["env"] = std::move(*env);
    } else if (is_http_like(type)) {
      const TomlItem* url = entry->get("url");
      if (url && url->as_value() && url->as_value()->is_string()) definition["url"] = *url->as_value()->as_string();
      const TomlTable* headers = toml_table_of(entry->get("http_headers"));
      if (!headers) headers = toml_table_of(entry->get("headers"));
      if (auto h = string_members_json(headers)) definition["headers"] = std::move(*h);
    } else {
      spdlog::warn("[mcp::codex] 跳过未知类型 '{}' 的 Codex MCP 项 '{}'", type, id);
      continue;
    }

    for (const TomlTable::Entry* member : sorted_entries(*entry)) {
      const std::string& key = member->key.name;
      bool core = key == "type" ||
                  (type == "stdio" ? (key == "command" || key == "args" || key == "env" || key == "cwd")
                                   : (key == "url" || key == "headers" || key == "http_headers"));
      if (core) continue;
      if (auto converted = import_other_member(key, member->item)) {
        definition[key] = std::move(*converted);
        spdlog::debug("[mcp::codex] 导入扩展字段 '{}'（值已省略）", key);
      }
    }

    json::value spec_value(std::move(definition));
    try {
      validate_mcp_server_spec(spec_value);
    } catch (const AppError& e) {
      spdlog::warn("[mcp::codex] 跳过无效 Codex MCP 项 '{}': {}", id, e.display());
      continue;
    }
    if (import_entry_and_log(target, id, spec_value, model::AppType::Codex, "[mcp::codex] MCP 服务器 '{}' 已启用 Codex 应用",
                             "[mcp::codex] 导入新 MCP 服务器 '{}'"))
      ++count;
  }
  return count;
}

std::size_t import_mcp_from_codex(model::MultiAppConfig& target) {
  std::string text = tools::load_codex_config_text();
  if (text::trim(text).empty()) return 0;
  formats::TomlDocument doc;
  try {
    doc = formats::TomlDocument::parse(text);
  } catch (const formats::TomlParseFailure& f) {
    throw AppError::mcp_validation(fmt::format("解析 ~/.codex/config.toml 失败: {}", f.error().display()));
  }
  import_target_servers(target);
  std::size_t count = 0;
  const TomlTable& root = doc.root();
  if (const TomlTable* mcp = toml_table_of(root.get("mcp")))
    if (const TomlTable* wrong = toml_table_of(mcp->get("servers"))) count += import_codex_server_table(target, *wrong);
  if (const TomlTable* servers = toml_table_of(root.get("mcp_servers")))
    count += import_codex_server_table(target, *servers);
  return count;
}

}  // namespace vellmar::tools
