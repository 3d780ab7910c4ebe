#include "tools/workbuddy/workbuddy_mcp.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/text.h"
#include "live/guarded_edit.h"
#include "tools/mcp_spec.h"
#include "tools/workbuddy/workbuddy_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool is_workbuddy_http_type(std::string_view type) {
  return type == "remote" || type == "streamableHttp" || type == "streamable-http";
}

json::value empty_document() { return json::object{{"mcpServers", json::object()}}; }

}  // namespace

sfs::path get_workbuddy_mcp_path() { return tools::get_workbuddy_config_dir() / "mcp.json"; }

live::FileOpsLock& workbuddy_mcp_lock() {
  static live::FileOpsLock lock;
  return lock;
}

bool is_workbuddy_connector_entry(const json::value& entry) {
  if (!entry.is_object()) return false;
  const json::value* managed_by = entry.get_object().if_contains("managedBy");
  return managed_by && managed_by->is_string() && managed_by->get_string() == "connector";
}

json::value normalize_workbuddy_mcp_entry(const json::value& entry) {
  json::value out(entry, boost::json::storage_ptr());
  if (!out.is_object()) return out;
  json::object& obj = out.get_object();
  json::value* type = obj.if_contains("type");
  if (type && type->is_string()) {
    if (is_workbuddy_http_type(type->get_string())) *type = "http";
  } else if (obj.contains("command")) {
    obj["type"] = "stdio";
  } else if (obj.contains("url")) {
    obj["type"] = "http";
  }
  return out;
}

json::value workbuddy_entry_to_spec(const json::value& entry) {
  json::value normalized = normalize_workbuddy_mcp_entry(entry);
  if (!normalized.is_object()) return normalized;
  const json::object& obj = normalized.get_object();
  json::object definition;
  for (std::string_view key : WORKBUDDY_MCP_TRANSPORT_KEYS)
    if (const json::value* v = obj.if_contains(key)) definition.insert_or_assign(key, *v);
  return definition;
}

json::value read_workbuddy_mcp_json(const sfs::path& path) {
  std::optional<std::string> content = live::read_optional_text_file(path);
  if (!content) return empty_document();
  std::string_view text = *content;
  while (text.substr(0, BOM.size()) == BOM) text.remove_prefix(BOM.size());
  text = text::trim(text);
  if (text.empty()) return empty_document();
  std::optional<json::value> doc = json::try_parse(text);
  if (!doc) throw AppError::config("Invalid WorkBuddy MCP JSON");
  const json::value* servers = doc->is_object() ? doc->get_object().if_contains("mcpServers") : nullptr;
  if (!doc->is_object() || (servers && !servers->is_object()))
    throw AppError::config("Invalid WorkBuddy mcpServers object");
  return std::move(*doc);
}

void upsert_workbuddy_mcp_server(const sfs::path& path, std::string_view id, SpecRef definition) {
  json::value doc = read_workbuddy_mcp_json(path);
  json::object& root = doc.get_object();
  const json::value* servers_in_file = root.if_contains("mcpServers");
  const json::value* existing = servers_in_file ? servers_in_file->get_object().if_contains(id) : nullptr;
  if (!definition && !existing) return;
  if (existing && is_workbuddy_connector_entry(*existing))
    throw AppError::invalid_input(fmt::format("WorkBuddy MCP server '{}' is managed by a WorkBuddy connector", id));

  if (definition) {
    json::value normalized = normalize_workbuddy_mcp_entry(*definition);
    validate_mcp_server_spec(normalized);
    json::object entry;
    if (existing) {
      if (!existing->is_object()) throw AppError::config("Invalid WorkBuddy MCP entry");
      entry = existing->get_object();
    }
    for (std::string_view key : WORKBUDDY_MCP_OWNED_KEYS) entry.erase(key);
    for (const auto& member : normalized.get_object()) entry.insert_or_assign(member.key(), member.value());
    if (!root.contains("mcpServers")) root["mcpServers"] = json::object();
    root["mcpServers"].get_object().insert_or_assign(id, std::move(entry));
  } else {
    root["mcpServers"].get_object().erase(id);
  }

  // Entries carry tokens in "env" and "headers": a new file is owner-only (in owner-only new folders); a
  // rewrite keeps the file's mode.
  fs::create_parent_dirs(path.parent_path(), MCP_FILE_MODE);
  fs::atomic_write(path, json::to_pretty(doc, /*final_newline=*/true), MCP_FILE_MODE);
}

void workbuddy_mcp_edit(const std::function<void(const sfs::path&)>& edit, const Continuation& continuation) {
  guarded_mcp_step(workbuddy_mcp_lock(), get_workbuddy_mcp_path, edit, continuation);
}

void sync_server_to_workbuddy(std::string_view id, SpecRef definition) { workbuddy_mcp_chain_step(id, definition, [] {}); }

void workbuddy_mcp_chain_step(std::string_view id, SpecRef definition, const Continuation& continuation) {
  workbuddy_mcp_edit([&](const sfs::path& path) { upsert_workbuddy_mcp_server(path, id, definition); }, continuation);
}

std::size_t import_mcp_from_workbuddy(const database::Database& db) {
  json::value doc = read_workbuddy_mcp_json(get_workbuddy_mcp_path());
  McpImportRun run(db, model::AppType::WorkBuddy);
  if (const json::value* servers = doc.get_object().if_contains("mcpServers")) {
    for (const auto& member : servers->get_object()) {
      std::string id(member.key());
      const json::value& entry = member.value();
      if (run.skip_unreadable(id)) continue;
      if (is_workbuddy_connector_entry(entry)) continue;
      json::value definition = workbuddy_entry_to_spec(entry);
      if (!run.check_spec(id, definition)) continue;
      const json::value* disabled = entry.get_object().if_contains("disabled");
      bool enabled = !(disabled && disabled->is_bool() && disabled->get_bool());
      run.save(
          id, std::move(definition), enabled,
          [](const json::value& stored, const json::value& incoming) {
            return workbuddy_entry_to_spec(stored) == incoming;
          },
          [&entry](model::McpServer& server) {
            const json::value* description = entry.get_object().if_contains("description");
            if (description && description->is_string() &&
                !text::trim(std::string_view(description->get_string())).empty())
              server.description_ = std::string(description->get_string());
          });
    }
  }
  return run.finish("WorkBuddy");
}

}  // namespace vellmar::tools
