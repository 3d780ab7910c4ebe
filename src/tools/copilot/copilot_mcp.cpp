#include "tools/copilot/copilot_mcp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "database/dao/mcp.h"
#include "live/guarded_edit.h"
#include "formats/json_patch.h"
#include "formats/jsonc_document.h"
#include "tools/mcp_spec.h"
#include "model/mcp_server.h"
#include "tools/copilot/copilot_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

// The keys of an entry that the program owns, in the order they are taken out of an existing entry.
constexpr std::array<std::string_view, 7> copilot_connection_keys = {"command", "args", "env", "url", "headers", "type", "cwd"};
// Copilot-only settings that wait in the side file while a server is switched off.
constexpr std::array<std::string_view, 2> parked_option_keys = {"tools", "timeout"};


json::object only_connection_keys(const json::object& definition) {
  json::object out;
  for (const auto& member : definition) {
    for (std::string_view key : copilot_connection_keys) {
      if (member.key() == key) {
        out[member.key()] = member.value();
        break;
      }
    }
  }
  return out;
}

// Puts the side file back as it was: the earlier bytes, or no file. No conflict check: only this module
// writes the side file, and only under Copilot's lock.
void restore_bytes(const sfs::path& path, const std::optional<std::string>& bytes) {
  if (!bytes) {
    std::error_code ec;
    sfs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw AppError::io(path, ec);
    return;
  }
  fs::atomic_write(path, *bytes, MCP_FILE_MODE);
}

// Runs `step` under Copilot's lock with a snapshot of the side file: a failing step gets the side file
// restored before its error goes on (a failed restore is logged, the step's error is what the caller
// sees); an unexpected fault restores it and goes on.
void run_copilot_guarded(const std::function<void(const sfs::path& options_path)>& step) {
  live::with_file_ops_lock(copilot_mcp_lock(), [&] {
    sfs::path options_path = get_copilot_mcp_options_path();
    std::optional<std::string> snapshot = live::read_optional_file_bytes(options_path);
    try {
      live::finish_or_rollback([&] { step(options_path); }, [&] { restore_bytes(options_path, snapshot); });
    } catch (const AppError&) {
      try {
        restore_bytes(options_path, snapshot);
      } catch (const AppError& restore) {
        spdlog::error("[mcp::copilot] 恢复 {} 失败: {}", path_display(options_path), restore.display());
      }
      throw;
    }
  });
}

// The guarded write of "mcp-config.json" with `continuation` inside it.
void guarded_config_step(const sfs::path& options_path, std::string_view id, const CopilotMcpChange& change,
                         const Continuation& continuation) {
  sfs::path config_path = get_copilot_mcp_config_path();
  live::with_file_rollback(
      config_path, [&] { apply_copilot_mcp_change(config_path, options_path, id, change); },
      [&] {
        if (continuation) continuation();
      });
}

}  // namespace

sfs::path get_copilot_mcp_config_path() { return tools::get_copilot_config_dir() / "mcp-config.json"; }

sfs::path get_copilot_mcp_options_path() { return paths::get_app_config_dir() / "copilot-mcp-options.json"; }

live::FileOpsLock& copilot_mcp_lock() {
  static live::FileOpsLock lock;
  return lock;
}

std::optional<json::value> read_lenient_json_file(const sfs::path& path) {
  std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text) return std::nullopt;
  if (text::trim(*text).empty()) return json::value(json::object());
  json::value parsed;
  if (auto strict = json::try_parse(*text)) {
    parsed = std::move(*strict);
  } else {
    try {
      parsed = formats::json5_parse(*text);
    } catch (const formats::Json5Error& e) {
      throw AppError::config(fmt::format("Invalid Copilot CLI JSON {}: {}", path_display(path), e.display()));
    }
  }
  if (!parsed.is_object())
    throw AppError::config(fmt::format("Copilot CLI {} must be a JSON object", path_display(path)));
  // Out of the parser's arena: the caller edits and keeps it.
  return json::value(parsed, {});
}

json::object read_copilot_mcp_config(const sfs::path& path) {
  std::optional<json::value> root = read_lenient_json_file(path);
  if (!root) {
    json::object empty;
    empty["mcpServers"] = json::object();
    return empty;
  }
  json::object obj = std::move(root->get_object());
  if (const json::value* servers = obj.if_contains("mcpServers"); servers && !servers->is_object())
    throw AppError::config("Invalid GitHub Copilot CLI mcpServers object");
  return obj;
}

json::object read_copilot_mcp_options(const sfs::path& path) {
  std::optional<std::string> bytes = live::read_optional_file_bytes(path);
  if (!bytes) return {};
  std::optional<json::value> parsed = json::try_parse(*bytes);
  if (!parsed || !parsed->is_object())
    throw AppError::config(fmt::format("Invalid GitHub Copilot CLI MCP options file {}", path_display(path)));
  return json::object(parsed->get_object(), {});
}

void write_json_pretty(const sfs::path& path, const json::value& value) {
  if (path.has_parent_path()) fs::create_parent_dirs(path.parent_path(), MCP_FILE_MODE);
  fs::atomic_write(path, json::to_pretty(value), MCP_FILE_MODE);
}

json::value normalize_copilot_mcp_entry(const json::value& entry) {
  if (!entry.is_object()) return entry;
  json::object obj(entry.get_object(), {});
  for (std::string_view key : parked_option_keys) obj.erase(key);
  if (json::value* type = obj.if_contains("type"); type && type->is_string()) {
    std::string_view t = type->get_string();
    if (t == "streamableHttp" || t == "streamable-http")
      *type = "http";
    else if (t == "local")
      *type = "stdio";
  } else if (obj.contains("url")) {
    obj["type"] = "http";
  } else if (obj.contains("command")) {
    obj["type"] = "stdio";
  }
  return obj;
}

json::value canonical_copilot_mcp_spec(const json::value& definition) {
  json::value norm = normalize_copilot_mcp_entry(definition);
  if (!norm.is_object()) return norm;
  return only_connection_keys(norm.get_object());
}

void apply_copilot_mcp_change(const sfs::path& config_path, const sfs::path& options_path, std::string_view id,
                              const CopilotMcpChange& change) {
  json::object root = read_copilot_mcp_config(config_path);
  if (!root.contains("mcpServers")) root["mcpServers"] = json::object();
  json::object options = read_copilot_mcp_options(options_path);
  json::object& servers = root["mcpServers"].get_object();
  bool options_changed = false;

  switch (change.kind) {
    case CopilotMcpChange::Kind::Delete:
      servers.erase(id);
      options_changed = options.erase(id) > 0;
      break;
    case CopilotMcpChange::Kind::Disable: {
      auto it = servers.find(id);
      if (it == servers.end()) break;
      json::value removed = std::move(it->value());
      servers.erase(it);
      if (!removed.is_object()) break;
      json::object parked;
      for (const auto& member : removed.get_object()) {
        for (std::string_view key : parked_option_keys)
          if (member.key() == key) parked[member.key()] = member.value();
      }
      if (!parked.empty()) {
        options[id] = std::move(parked);
        options_changed = true;
      } else {
        options_changed = options.erase(id) > 0;
      }
      break;
    }
    case CopilotMcpChange::Kind::Write: {
      json::value definition = normalize_copilot_mcp_entry(change.definition);
      validate_mcp_server_spec(definition);
      std::optional<json::value> parked;
      if (auto it = options.find(id); it != options.end()) {
        parked = std::move(it->value());
        options.erase(it);
        options_changed = true;
      }
      json::value base;
      if (const json::value* current = servers.if_contains(id))
        base = *current;
      else if (parked)
        base = std::move(*parked);
      else
        base = json::object();
      if (!base.is_object()) throw AppError::config("Invalid GitHub Copilot CLI MCP entry");
      json::object& entry = base.get_object();
      for (std::string_view key : copilot_connection_keys) entry.erase(key);
      json::object owned = only_connection_keys(definition.get_object());
      if (json::value* type = owned.if_contains("type"); type && type->is_string() && type->get_string() == "stdio") {
        *type = "local";
        if (!owned.contains("args")) owned["args"] = json::array();
      }
      for (auto& member : owned) entry[member.key()] = std::move(member.value());
      if (!entry.contains("tools")) entry["tools"] = json::array({"*"});
      servers[id] = std::move(base);
      break;
    }
  }

  if (options_changed) write_json_pretty(options_path, options);
  write_json_pretty(config_path, root);
}

void sync_copilot_mcp_server(std::string_view id, SpecRef definition) {
  run_copilot_guarded([&](const sfs::path& options_path) {
    apply_copilot_mcp_change(get_copilot_mcp_config_path(), options_path, id,
                             CopilotMcpChange::from_definition(definition));
  });
}

void copilot_mcp_chain_step(std::string_view id, SpecRef definition, const Continuation& continuation) {
  run_copilot_guarded([&](const sfs::path& options_path) {
    guarded_config_step(options_path, id, CopilotMcpChange::from_definition(definition), continuation);
  });
}

void save_mcp_server_with_copilot_sync(const database::Database& db, const model::McpServer& server) {
  copilot_mcp_chain_step(server.id_, server.apps_.copilot_ ? &server.server_ : nullptr,
                         [&] { database::McpServerTable(db).save_mcp_server(server); });
}

std::optional<model::McpServer> toggle_copilot_mcp_with_sync(const database::Database& db, std::string_view id,
                                                             SpecRef definition, bool enabled) {
  std::optional<model::McpServer> updated;
  copilot_mcp_chain_step(id, definition, [&] {
    updated = database::McpServerTable(db).set_mcp_server_app_enabled(id, model::AppType::Copilot, enabled);
  });
  return updated;
}

void delete_mcp_server_with_copilot_sync(const database::Database& db, std::string_view id) {
  run_copilot_guarded([&](const sfs::path& options_path) {
    guarded_config_step(options_path, id, CopilotMcpChange::remove(),
                        [&] { database::McpServerTable(db).delete_mcp_server(id); });
  });
}

void remove_copilot_mcp_server(const database::Database& db, std::string_view id) {
  run_copilot_guarded([&](const sfs::path& options_path) {
    json::object options = read_copilot_mcp_options(options_path);
    if (options.erase(id) > 0) write_json_pretty(options_path, options);
    database::McpServerTable(db).delete_mcp_server(id);
  });
}

std::size_t import_copilot_mcp_servers(const database::Database& db) {
  json::object root = read_copilot_mcp_config(get_copilot_mcp_config_path());

  std::vector<std::string> disabled;
  try {
    std::optional<json::value> settings = read_lenient_json_file(tools::get_copilot_config_dir() / "settings.json");
    const json::value* list = settings ? settings->get_object().if_contains("disabledMcpServers") : nullptr;
    if (list && list->is_array()) {
      std::vector<std::string> ids;
      bool all_strings = true;
      for (const auto& v : list->get_array()) {
        if (!v.is_string()) {
          all_strings = false;
          break;
        }
        ids.emplace_back(v.get_string());
      }
      if (all_strings) disabled = std::move(ids);
    }
  } catch (const AppError& e) {
    spdlog::warn("[mcp::copilot] Copilot CLI settings.json unreadable, no server counts as disabled: {}", e.display());
  }
  auto is_disabled = [&](std::string_view id) {
    return std::find(disabled.begin(), disabled.end(), id) != disabled.end();
  };

  McpImportRun run(db, model::AppType::Copilot);
  const json::value* servers = root.if_contains("mcpServers");
  if (servers && servers->is_object()) {
    for (const auto& member : servers->get_object()) {
      std::string id(member.key());
      json::value norm = normalize_copilot_mcp_entry(member.value());
      // Copilot checks the entry before looking at the stored row.
      if (!run.check_spec(id, norm) || run.skip_unreadable(id)) continue;
      run.save(id, std::move(norm), !is_disabled(id), [](const json::value& stored, const json::value& incoming) {
        return formats::json_values_equal(canonical_copilot_mcp_spec(stored), canonical_copilot_mcp_spec(incoming));
      });
    }
  }
  return run.finish("GitHub Copilot CLI");
}

}  // namespace vellmar::tools
