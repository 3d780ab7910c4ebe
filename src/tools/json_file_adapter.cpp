#include "tools/json_file_adapter.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "database/database.h"
#include "settings/tool_dirs.h"
#include "tools/mcp_spec.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

live::FileOpsLock mcode_mcp_lock;
live::FileOpsLock kimi_code_mcp_lock;

// The owned keys, in the order they are taken out of a kept entry; "transport" only for a tool that
// spells the transport so.
constexpr std::array<std::string_view, 7> OWNED_KEYS = {"command", "args", "env", "url", "headers", "type",
                                                        "transport"};

std::size_t owned_key_count(const JsonFileMcpAdapter& adapter) {
  return adapter.uses_transport_key ? OWNED_KEYS.size() : OWNED_KEYS.size() - 1;
}

bool is_owned_key(const JsonFileMcpAdapter& adapter, std::string_view key) {
  for (std::size_t i = 0; i < owned_key_count(adapter); ++i)
    if (OWNED_KEYS[i] == key) return true;
  return false;
}

// The variable's value when set, valid UTF-8 and not blank; trimmed.
std::optional<sfs::path> trimmed_env_dir(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !text::is_valid_utf8(raw)) return std::nullopt;
  std::string_view trimmed = text::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  return sfs::path(std::string(trimmed));
}

json::object& servers_of(json::value& root) {
  json::object& obj = root.as_object();
  json::value* servers = obj.if_contains("mcpServers");
  if (!servers) servers = &obj.insert_or_assign("mcpServers", json::object()).first->value();
  return servers->as_object();
}

}  // namespace

const JsonFileMcpAdapter MCODE_MCP_ADAPTER{"MCode", "VoziRid Code", &get_mcode_mcp_path, mcode_mcp_lock,
                                           model::AppType::MCode, false};
const JsonFileMcpAdapter KIMI_CODE_MCP_ADAPTER{"Kimi Code", "Kimi Code", &get_kimi_mcp_path, kimi_code_mcp_lock,
                                               model::AppType::Kimi, true};

sfs::path kimi_code_home() {
  const char* raw = std::getenv("KIMI_CODE_HOME");
  if (raw && *raw) return sfs::path(raw);
  return paths::get_home_dir() / ".kimi-code";
}

sfs::path get_mcode_dir() {
  if (auto dir = trimmed_env_dir("VOZIRID_DATA_DIR")) return *dir;
  if (auto dir = trimmed_env_dir("VARUD_DATA_DIR")) return *dir;
  return paths::get_home_dir() / ".vozirid";
}

sfs::path get_kimi_mcp_path() { return kimi_code_home() / "mcp.json"; }

sfs::path get_mcode_mcp_path() { return get_mcode_dir() / "mcp.json"; }

json::value read_json_file_mcp_config(const JsonFileMcpAdapter& adapter, const sfs::path& path) {
  std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text) {
    json::object root;
    root.emplace("mcpServers", json::object());
    return root;
  }
  std::optional<json::value> parsed = json::try_parse(*text);
  if (!parsed) throw AppError::config(fmt::format("Invalid {} MCP JSON", adapter.name));
  // Copied out of the parser's arena: the document is edited and entries move between trees.
  json::value root(*parsed, json::bj::storage_ptr());
  const json::value* servers = root.is_object() ? root.get_object().if_contains("mcpServers") : nullptr;
  if (!root.is_object() || (servers && !servers->is_object()))
    throw AppError::config(fmt::format("Invalid {} mcpServers object", adapter.name));
  return root;
}

json::value normalize_json_file_mcp_entry(const JsonFileMcpAdapter& adapter, const json::value& entry) {
  json::value out(entry, json::bj::storage_ptr());
  if (!out.is_object()) return out;
  json::object& obj = out.get_object();
  if (adapter.uses_transport_key) {
    if (json::value* transport = obj.if_contains("transport")) {
      json::value moved = std::move(*transport);
      obj.erase("transport");
      obj.insert_or_assign("type", std::move(moved));
    }
  }
  if (json::value* type = obj.if_contains("type")) {
    if (type->is_string() && type->get_string() == "streamable-http") *type = "http";
    return out;
  }
  if (obj.contains("url")) obj.insert_or_assign("type", "http");
  else if (obj.contains("command")) obj.insert_or_assign("type", "stdio");
  return out;
}

json::value owned_json_file_mcp_entry(const JsonFileMcpAdapter& adapter, const json::value& entry) {
  json::value normalized = normalize_json_file_mcp_entry(adapter, entry);
  if (!normalized.is_object()) return normalized;
  json::object owned;
  for (const auto& member : normalized.get_object())
    if (is_owned_key(adapter, member.key())) owned.insert_or_assign(member.key(), member.value());
  return owned;
}

void write_json_file_mcp_entry(const JsonFileMcpAdapter& adapter, const sfs::path& path, std::string_view id,
                               SpecRef definition) {
  json::value root = read_json_file_mcp_config(adapter, path);
  json::object& servers = servers_of(root);

  if (!definition) {
    servers.erase(id);
  } else {
    json::value normalized = normalize_json_file_mcp_entry(adapter, *definition);
    validate_mcp_server_spec(normalized);

    json::object entry;
    if (const json::value* existing = servers.if_contains(id)) {
      if (!existing->is_object()) throw AppError::config(fmt::format("Invalid {} MCP entry", adapter.name));
      entry = existing->get_object();
    }
    for (std::size_t i = 0; i < owned_key_count(adapter); ++i) entry.erase(OWNED_KEYS[i]);

    json::object fresh;
    if (adapter.uses_transport_key) {
      fresh = normalized.get_object();
      const json::value* type = fresh.if_contains("type");
      const bool sse = type && type->is_string() && type->get_string() == "sse";
      fresh.erase("type");
      if (sse) fresh.insert_or_assign("transport", "sse");
    } else {
      fresh = definition->get_object();
    }
    for (const auto& member : fresh) entry.insert_or_assign(member.key(), member.value());
    entry.insert_or_assign("enabled", true);
    servers.insert_or_assign(id, std::move(entry));
  }

  // Entries often carry keys and tokens in "env" and "headers": a file we create is owner-only (an
  // existing file keeps its own mode).
  fs::atomic_write(path, json::to_pretty(root), 0600);
}

void sync_json_file_mcp_entry(const JsonFileMcpAdapter& adapter, std::string_view id, SpecRef definition) {
  live::with_file_ops_lock(adapter.lock, [&] { write_json_file_mcp_entry(adapter, adapter.path(), id, definition); });
}

void json_file_mcp_chain_step(const JsonFileMcpAdapter& adapter, std::string_view id, SpecRef definition,
                              const Continuation& continuation) {
  with_json_file_mcp_edit(adapter, id, definition, [&] { continuation(); });
}

std::optional<model::McpServer> json_file_mcp_toggle_step(
    const JsonFileMcpAdapter& adapter, std::string_view id, SpecRef definition,
    const std::function<std::optional<model::McpServer>()>& continuation) {
  return with_json_file_mcp_edit(adapter, id, definition, [&] { return continuation(); });
}

std::size_t import_json_file_mcp_servers(const JsonFileMcpAdapter& adapter, const database::Database& db) {
  const json::value root = read_json_file_mcp_config(adapter, adapter.path());
  McpImportRun run(db, adapter.app);
  const json::value* servers = root.get_object().if_contains("mcpServers");
  if (servers) {
    for (const auto& member : servers->get_object()) {
      const std::string id(member.key());
      if (run.skip_unreadable(id)) continue;
      json::value definition = normalize_json_file_mcp_entry(adapter, member.value());
      if (!run.check_spec(id, definition)) continue;
      json::object& spec_obj = definition.get_object();
      const json::value* flag = spec_obj.if_contains("enabled");
      const bool enabled = flag && flag->is_bool() ? flag->get_bool() : true;
      spec_obj.erase("enabled");
      run.save(id, std::move(definition), enabled, [&adapter](const json::value& stored, const json::value& incoming) {
        return owned_json_file_mcp_entry(adapter, stored) == owned_json_file_mcp_entry(adapter, incoming);
      });
    }
  }
  return run.finish(adapter.display_name);
}

}  // namespace vellmar::tools
