#include "tools/pi/pi_mcp.h"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "core/atomic_write.h"
#include "core/error.h"
#include "database/dao/mcp.h"
#include "database/dao/rows.h"
#include "live/guarded_edit.h"
#include "tools/mcp_spec.h"
#include "tools/pi/pi_config.h"
#include "tools/pi_mcp_entry.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

// The file may carry secrets in "env" and "headers": a file the program creates is owner-only.

AppError collision_error(std::string_view name, std::string_view existing) {
  return AppError::mcp_validation(fmt::format("Pi 把只差 - 和 _ 的服务器名视为同一个：{} 与已有的 {} 冲突", name, existing));
}

bool is_disabled_entry(const json::value& entry) {
  if (!entry.is_object()) return false;
  const json::value* enabled = entry.get_object().if_contains("enabled");
  return enabled && enabled->is_bool() && !enabled->get_bool();
}

void write_document(const sfs::path& path, const json::value& doc) {
  fs::atomic_write(path, json::to_pretty(doc), MCP_FILE_MODE);
}

std::vector<model::McpServer> stored_servers(const database::Database& db) {
  return database::warn_skipped_rows(database::McpServerTable(db).get_all_mcp_servers(), "Pi 重名检查").take_values();
}

void run_chain_step(const std::function<void()>& check_stored, std::string_view id, PiMcpMode mode, SpecRef definition,
                    const Continuation& continuation) {
  live::with_file_ops_lock(pi_mcp_lock(), [&] {
    if (mode == PiMcpMode::Upsert) check_stored();
    std::optional<sfs::path> path = get_pi_mcp_path();
    if (!path) {
      if (mode == PiMcpMode::Upsert) {
        static const json::value no_spec;
        validate_pi_mcp_server_name(id, definition ? *definition : no_spec);
      }
      continuation();
      return;
    }
    live::guarded_file_edit(*path, [&] { write_pi_mcp_entry(*path, id, mode, definition); }, continuation);
  });
}

}  // namespace

std::optional<sfs::path> get_pi_mcp_path() {
  sfs::path dir = tools::get_pi_agent_dir();
  std::error_code ec;
  if (!sfs::is_directory(dir, ec)) return std::nullopt;
  return dir / "mcp.json";
}

live::FileOpsLock& pi_mcp_lock() {
  static live::FileOpsLock lock;
  return lock;
}

json::value read_pi_mcp_config(const sfs::path& path) {
  std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text) return json::object{{"mcpServers", json::object()}};
  std::optional<json::value> parsed = json::try_parse(*text);
  if (!parsed) throw AppError::config("Invalid Pi MCP JSON");
  if (!parsed->is_object()) throw AppError::config("Invalid Pi mcpServers object");
  const json::value* servers = parsed->get_object().if_contains("mcpServers");
  if (servers && !servers->is_object()) throw AppError::config("Invalid Pi mcpServers object");
  // Out of the parser's arena: the document is edited and kept.
  return json::value(*parsed, {});
}

bool is_valid_pi_mcp_server_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool pi_names_differ_only_by_separators(std::string_view a, std::string_view b) {
  if (a == b || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '-' ? '_' : a[i];
    char y = b[i] == '-' ? '_' : b[i];
    if (x != y) return false;
  }
  return true;
}

json::value validate_pi_mcp_spec(const json::value& definition) {
  validate_mcp_server_spec(definition);
  const json::object& obj = definition.get_object();
  const json::value* type = obj.if_contains("type");
  if (type && type->is_string() && type->get_string() == "sse")
    throw AppError::mcp_validation("Pi 不支持 SSE 连接方式的 MCP 服务器，请改用 HTTP（streamable HTTP）");
  json::object owned;
  copy_owned_mcp_keys(definition, owned);
  return owned;
}

json::value validate_pi_mcp_server_name(std::string_view name, const json::value& definition) {
  if (!is_valid_pi_mcp_server_name(name))
    throw AppError::mcp_validation(fmt::format("Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：{}", name));
  return validate_pi_mcp_spec(definition);
}

void check_pi_name_collision(std::string_view name, const std::vector<model::McpServer>& stored) {
  for (const model::McpServer& server : stored) {
    if (server.apps_.pi_ && pi_names_differ_only_by_separators(server.id_, name))
      throw collision_error(name, server.id_);
  }
}

void write_pi_mcp_entry(const sfs::path& path, std::string_view id, PiMcpMode mode, SpecRef definition) {
  json::value doc = read_pi_mcp_config(path);
  json::object& root = doc.get_object();
  if (!root.contains("mcpServers")) root["mcpServers"] = json::object();
  json::object& servers = root["mcpServers"].get_object();

  switch (mode) {
    case PiMcpMode::Remove:
      if (servers.erase(id) == 0) return;
      break;
    case PiMcpMode::Disable: {
      json::value* entry = servers.if_contains(id);
      if (!entry || !entry->is_object()) return;
      entry->get_object()["enabled"] = false;
      break;
    }
    case PiMcpMode::Upsert: {
      static const json::value no_spec;
      const json::value& given = definition ? *definition : no_spec;
      json::value owned = validate_pi_mcp_server_name(id, given);
      for (const auto& member : servers) {
        if (pi_names_differ_only_by_separators(member.key(), id)) throw collision_error(id, member.key());
      }
      json::value entry;
      if (const json::value* existing = servers.if_contains(id)) {
        entry = *existing;
      } else {
        json::object fresh;
        const json::object& spec_obj = given.get_object();
        for (std::string_view key : PI_MCP_SEED_KEYS) {
          if (const json::value* seed = spec_obj.if_contains(key)) fresh[key] = *seed;
        }
        entry = std::move(fresh);
      }
      if (!entry.is_object()) throw AppError::config("Invalid Pi MCP entry");
      json::object& obj = entry.get_object();
      for (std::string_view key : PI_MCP_OWNED_KEYS) obj.erase(key);
      for (const auto& member : owned.get_object()) obj[member.key()] = member.value();
      obj["enabled"] = true;
      servers[id] = std::move(entry);
      break;
    }
  }
  write_document(path, doc);
}

void sync_pi_mcp_server(std::string_view id, SpecRef definition) {
  live::with_file_ops_lock(pi_mcp_lock(), [&] {
    std::optional<sfs::path> path = get_pi_mcp_path();
    if (path) {
      write_pi_mcp_entry(*path, id, definition ? PiMcpMode::Upsert : PiMcpMode::Disable, definition);
    } else if (definition) {
      validate_pi_mcp_server_name(id, *definition);
    }
  });
}

void delete_pi_mcp_server(std::string_view id, const json::value& deleted_spec) {
  live::with_file_ops_lock(pi_mcp_lock(), [&] {
    std::optional<sfs::path> path = get_pi_mcp_path();
    if (!path) return;
    std::error_code ec;
    if (!sfs::exists(*path, ec) || ec) return;
    json::value doc = read_pi_mcp_config(*path);
    const json::value* servers = doc.get_object().if_contains("mcpServers");
    if (!servers) return;
    const json::value* entry = servers->get_object().if_contains(id);
    if (!entry || !is_disabled_entry(*entry) || !same_pi_mcp_config(*entry, deleted_spec)) return;
    write_pi_mcp_entry(*path, id, PiMcpMode::Remove, nullptr);
  });
}

void pi_mcp_chain_step(const database::Database& db, std::string_view id, PiMcpMode mode, SpecRef definition,
                       const Continuation& continuation) {
  run_chain_step([&] { check_pi_name_collision(id, stored_servers(db)); }, id, mode, definition, continuation);
}

void pi_mcp_chain_step(std::string_view id, PiMcpMode mode, SpecRef definition, const Continuation& continuation) {
  run_chain_step([] {}, id, mode, definition, continuation);
}

std::size_t import_pi_mcp_servers(const database::Database& db) {
  return live::with_file_ops_lock(pi_mcp_lock(), [&]() -> std::size_t {
    json::value doc = read_pi_mcp_config(tools::get_pi_agent_dir() / "mcp.json");
    McpImportRun run(db, model::AppType::Pi);
    std::vector<model::McpServer> stored;
    for (const auto& [key, server] : run.base().servers) {
      if (server) stored.push_back(*server);
    }

    const json::value* servers_value = doc.get_object().if_contains("mcpServers");
    if (!servers_value) return 0;
    const json::object& servers = servers_value->get_object();
    for (const auto& member : servers) {
      std::string key(member.key());
      if (run.skip_unreadable(key)) continue;
      json::value definition = normalize_pi_mcp_entry(member.value());
      try {
        validate_pi_mcp_server_name(key, definition);
      } catch (const AppError&) {
        run.skip(fmt::format("'{}': not accepted by Pi", key));
        continue;
      }
      std::optional<std::string> twin;
      for (const auto& other : servers) {
        if (pi_names_differ_only_by_separators(other.key(), key)) {
          twin.emplace(other.key());
          break;
        }
      }
      if (twin) {
        run.skip(fmt::format("'{}': same Pi server name as '{}'", key, *twin));
        continue;
      }
      bool enabled = !is_disabled_entry(member.value());
      if (enabled) {
        try {
          check_pi_name_collision(key, stored);
        } catch (const AppError&) {
          run.skip(fmt::format("'{}': same Pi server name as an enabled server", key));
          continue;
        }
      }
      definition.get_object().erase("enabled");
      run.save(key, std::move(definition), enabled, same_pi_mcp_config);
    }
    return run.finish("Pi");
  });
}

}  // namespace vellmar::tools
