#include "tools/agy/agy_mcp.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "live/guarded_edit.h"
#include "tools/mcp_spec.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {


AppError invalid_entry() { return AppError::config("Invalid Antigravity MCP entry"); }

bool is_owned_key(std::string_view key) {
  for (std::string_view owned : AGY_MCP_OWNED_KEYS)
    if (key == owned) return true;
  return false;
}

}  // namespace

sfs::path get_agy_user_config_dir() { return paths::get_home_dir() / ".gemini" / "config"; }

sfs::path get_agy_mcp_path() { return get_agy_user_config_dir() / "mcp_config.json"; }

live::FileOpsLock& agy_mcp_lock() {
  static live::FileOpsLock lock;
  return lock;
}

json::value normalize_agy_mcp_entry(const json::value& entry) {
  json::value out(entry, boost::json::storage_ptr());
  if (!out.is_object()) return out;
  json::object& obj = out.get_object();
  if (const json::value* server_url = obj.if_contains("serverUrl")) {
    if (!obj.contains("url")) {
      json::value url = *server_url;  // copied first: inserting may move the members
      obj["url"] = std::move(url);
    }
    obj.erase("serverUrl");
  }
  json::value* type = obj.if_contains("type");
  if (type && type->is_string() && type->get_string() == "streamable-http") {
    *type = "http";
  } else if (!type) {
    if (obj.contains("url"))
      obj["type"] = "http";
    else if (obj.contains("command"))
      obj["type"] = "stdio";
  }
  return out;
}

json::value owned_agy_mcp_entry(const json::value& entry) {
  json::value normalized = normalize_agy_mcp_entry(entry);
  if (!normalized.is_object()) return normalized;
  json::object owned;
  for (const auto& member : normalized.get_object())
    if (is_owned_key(member.key())) owned.insert_or_assign(member.key(), member.value());
  return owned;
}

json::value read_agy_mcp_config(const sfs::path& path) {
  std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text || text::trim(*text).empty()) return json::object{{"mcpServers", json::object()}};
  std::optional<json::value> doc = json::try_parse(*text);
  if (!doc) throw AppError::config("Invalid Antigravity MCP JSON");
  const json::value* servers = doc->is_object() ? doc->get_object().if_contains("mcpServers") : nullptr;
  if (!doc->is_object() || (servers && !servers->is_object()))
    throw AppError::config("Invalid Antigravity mcpServers object");
  return std::move(*doc);
}

void upsert_agy_mcp_server(const sfs::path& path, std::string_view id, AgyMcpMode mode, SpecRef definition) {
  json::value doc = read_agy_mcp_config(path);
  json::object& root = doc.get_object();
  if (!root.contains("mcpServers")) root["mcpServers"] = json::object();
  json::object& servers = root["mcpServers"].get_object();

  switch (mode) {
    case AgyMcpMode::Remove: servers.erase(id); break;
    case AgyMcpMode::Disable:
      if (json::value* existing = servers.if_contains(id)) {
        if (!existing->is_object()) throw invalid_entry();
        existing->get_object()["disabled"] = true;
      }
      break;
    case AgyMcpMode::Upsert: {
      if (!definition) throw AppError::invalid_input(fmt::format("MCP server '{}' has no connection settings to write to Antigravity", id));
      json::value normalized = normalize_agy_mcp_entry(*definition);
      validate_mcp_server_spec(normalized);
      const json::value* type = normalized.get_object().if_contains("type");
      if (type && type->is_string() && type->get_string() == "sse")
        throw AppError::config("Antigravity supports stdio and streamable HTTP, not SSE");

      json::object entry;
      if (const json::value* existing = servers.if_contains(id)) {
        if (!existing->is_object()) throw invalid_entry();
        entry = existing->get_object();
      }
      for (std::string_view key : AGY_MCP_OWNED_KEYS) entry.erase(key);
      for (const auto& member : normalized.get_object()) entry.insert_or_assign(member.key(), member.value());
      for (std::string_view key : {"enabled", "disabled", "serverUrl", "type"}) entry.erase(key);
      entry["disabled"] = false;
      servers.insert_or_assign(id, std::move(entry));
      break;
    }
  }
  // Entries carry tokens in "env" and "headers": a new file is owner-only; a rewrite keeps the file's mode.
  fs::atomic_write(path, json::to_pretty(doc), MCP_FILE_MODE);
}

void sync_agy_mcp_server(std::string_view id, SpecRef definition) {
  live::with_file_ops_lock(agy_mcp_lock(), [&] {
    upsert_agy_mcp_server(get_agy_mcp_path(), id, definition ? AgyMcpMode::Upsert : AgyMcpMode::Disable, definition);
  });
}

void agy_mcp_edit(const std::function<void(const sfs::path&)>& edit, const Continuation& continuation) {
  guarded_mcp_step(agy_mcp_lock(), get_agy_mcp_path, edit, continuation);
}

void agy_mcp_chain_step(std::string_view id, AgyMcpMode mode, SpecRef definition, const Continuation& continuation) {
  agy_mcp_edit([&](const sfs::path& path) { upsert_agy_mcp_server(path, id, mode, definition); }, continuation);
}

std::size_t import_agy_mcp_servers(const database::Database& db) {
  json::value doc = read_agy_mcp_config(get_agy_mcp_path());
  McpImportRun run(db, model::AppType::Agy);
  const json::value* servers = doc.get_object().if_contains("mcpServers");
  if (servers) {
    for (const auto& member : servers->get_object()) {
      std::string id(member.key());
      if (run.skip_unreadable(id)) continue;
      json::value definition = normalize_agy_mcp_entry(member.value());
      if (!run.check_spec(id, definition)) continue;
      json::object& obj = definition.get_object();
      const json::value* disabled = obj.if_contains("disabled");
      bool enabled = !(disabled && disabled->is_bool() && disabled->get_bool());
      obj.erase("disabled");
      run.save(id, std::move(definition), enabled, [](const json::value& stored, const json::value& incoming) {
        return owned_agy_mcp_entry(stored) == owned_agy_mcp_entry(incoming);
      });
    }
  }
  return run.finish("Antigravity");
}

}  // namespace vellmar::tools
