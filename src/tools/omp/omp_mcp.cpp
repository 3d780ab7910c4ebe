#include "tools/omp/omp_mcp.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/text.h"
#include "database/dao/mcp.h"
#include "tools/mcp_spec.h"
#include "tools/pi_mcp_entry.h"
#include "tools/omp/omp_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

AppError invalid_mcp_error() { return AppError::config("omp.errors.invalidMcp"); }

// The file may carry secrets in "env" and "headers": a file the program creates is owner-only.

bool array_holds_string(const json::object& doc, std::string_view key, std::string_view name) {
  const json::value* list = doc.if_contains(key);
  if (!list || !list->is_array()) return false;
  for (const json::value& item : list->get_array()) {
    if (item.is_string() && item.get_string() == name) return true;
  }
  return false;
}

// "enabled" exactly false.
bool is_parked(const json::value& entry) {
  const json::value* enabled = entry.get_object().if_contains("enabled");
  return enabled && enabled->is_bool() && !enabled->get_bool();
}

// How an imported entry's "enabled" reads: false, or a string "false" (any ASCII case) or "0", is off.
bool enabled_value_says_off(const json::value& entry) {
  if (!entry.is_object()) return false;
  const json::value* enabled = entry.get_object().if_contains("enabled");
  if (!enabled) return false;
  if (enabled->is_bool()) return !enabled->get_bool();
  if (enabled->is_string()) {
    std::string_view s = enabled->get_string();
    return text::iequals_ascii(s, "false") || s == "0";
  }
  return false;
}

const json::value* find_entry(const json::value& doc, std::string_view id) {
  const json::value* servers = doc.get_object().if_contains("mcpServers");
  if (!servers) return nullptr;
  return servers->get_object().if_contains(id);
}

}  // namespace

sfs::path get_omp_mcp_path() { return tools::get_omp_config_dir() / "mcp.json"; }

live::FileOpsLock& omp_mcp_lock() {
  static live::FileOpsLock lock;
  return lock;
}

live::FileOpsLock& omp_mcp_file_lock() {
  static live::FileOpsLock lock;
  return lock;
}

json::value parse_omp_mcp_document(const std::optional<std::string>& text) {
  if (!text) return json::object();
  std::optional<json::value> parsed = json::try_parse(*text);
  if (!parsed || !parsed->is_object()) throw invalid_mcp_error();
  const json::value* servers = parsed->get_object().if_contains("mcpServers");
  if (servers && !servers->is_object()) throw invalid_mcp_error();
  // Out of the parser's arena: the document is edited and kept.
  return json::value(*parsed, {});
}

json::value omp_read_mcp_config() {
  return live::with_file_ops_lock(omp_mcp_file_lock(), [] {
    sfs::path path = get_omp_mcp_path();
    return parse_omp_mcp_document(tools::omp_read_file_limited(path));
  });
}

void update_omp_server_list(json::value& document, std::string_view key, std::string_view name, bool add) {
  if (!document.is_object()) return;
  json::object& doc = document.get_object();
  json::value* list = doc.if_contains(key);
  if (!list) {
    if (!add) return;
    list = &(doc[key] = json::array());
  }
  if (!list->is_array()) throw AppError::config(fmt::format("Oh My Pi MCP '{}' must be an array", key));
  remove_string_from_json_array(list->get_array(), name);
  if (add) list->get_array().emplace_back(boost::json::string(name));
}

void write_omp_mcp_file_guarded(const sfs::path& path, const std::optional<std::string>& before,
                                std::string_view text) {
  if (text.size() > tools::OMP_MAX_FILE_BYTES) throw tools::omp_file_too_large_error();
  if (tools::omp_read_file_limited(path) != before) throw AppError::conflict("omp.errors.externalChange");
  fs::atomic_write(path, text, MCP_FILE_MODE);
}

void write_omp_mcp_entry(const sfs::path& path, std::string_view id, const OmpMcpEdit& edit) {
  live::with_file_ops_lock(omp_mcp_file_lock(), [&] {
    std::optional<std::string> before = tools::omp_read_file_limited(path);
    json::value doc = parse_omp_mcp_document(before);
    const json::value original = doc;

    json::object& root = doc.get_object();
    if (!root.contains("mcpServers")) root["mcpServers"] = json::object();
    json::object& servers = root["mcpServers"].get_object();

    if (edit.mode == OmpMcpMode::Remove) {
      const json::value* entry = servers.if_contains(id);
      if (edit.definition && entry && !same_pi_mcp_config(*entry, *edit.definition))
        throw AppError::invalid_input(
            fmt::format("Oh My Pi MCP '{}' changed outside ZQ Varnel; native configuration preserved", id));
      servers.erase(id);
      update_omp_server_list(doc, "disabledServers", id, false);
      update_omp_server_list(doc, "enabledServers", id, false);
    } else {
      static const json::value no_spec;
      const json::value& definition = edit.definition ? *edit.definition : no_spec;
      json::value normalized = normalize_pi_mcp_entry(definition);
      validate_mcp_server_spec(normalized);
      const json::value& expected = edit.expected ? *edit.expected : definition;

      const json::value* existing = servers.if_contains(id);
      if (existing && !same_pi_mcp_config(*existing, expected))
        throw AppError::invalid_input(fmt::format(
            "Oh My Pi MCP '{}' conflicts with an independently configured server; native configuration preserved",
            id));
      json::value entry = existing ? *existing : normalized;
      if (!entry.is_object()) throw AppError::config("Invalid Oh My Pi MCP entry");
      json::object& obj = entry.get_object();
      for (std::string_view key : PI_MCP_OWNED_KEYS) obj.erase(key);
      copy_owned_mcp_keys(normalized, obj);
      obj["enabled"] = edit.mode == OmpMcpMode::Enable;
      servers[id] = std::move(entry);

      update_omp_server_list(doc, "disabledServers", id, edit.mode == OmpMcpMode::Disable);
      update_omp_server_list(doc, "enabledServers", id, false);
    }

    if (doc == original) return;
    write_omp_mcp_file_guarded(path, before, json::to_pretty(doc, true));
  });
}

void write_omp_mcp_entry(const sfs::path& path, std::string_view id, OmpMcpMode mode, SpecRef definition) {
  write_omp_mcp_entry(path, id, OmpMcpEdit{mode, definition, definition});
}

void sync_omp_mcp_server(std::string_view id, SpecRef definition) {
  live::with_file_ops_lock(omp_mcp_lock(), [&] {
    OmpMcpEdit edit = definition ? OmpMcpEdit{OmpMcpMode::Enable, definition, definition} : OmpMcpEdit{OmpMcpMode::Remove};
    write_omp_mcp_entry(get_omp_mcp_path(), id, edit);
  });
}

void delete_omp_mcp_server(std::string_view id, const json::value& deleted_spec) {
  live::with_file_ops_lock(omp_mcp_lock(), [&] {
    json::value doc = omp_read_mcp_config();
    const json::value* entry = find_entry(doc, id);
    if (!entry || !entry->is_object() || !is_parked(*entry) || !same_pi_mcp_config(*entry, deleted_spec)) return;
    write_omp_mcp_entry(get_omp_mcp_path(), id, OmpMcpEdit{OmpMcpMode::Remove, &deleted_spec});
  });
}

bool omp_holds_disabled_entry(std::string_view id, const json::value& definition) {
  json::value doc = omp_read_mcp_config();
  const json::value* entry = find_entry(doc, id);
  return entry && entry->is_object() && is_parked(*entry) && same_pi_mcp_config(*entry, definition) &&
         array_holds_string(doc.get_object(), "disabledServers", id);
}

void omp_mcp_chain_step(std::string_view id, OmpMcpMode mode, SpecRef definition, SpecRef expected,
                        const Continuation& continuation) {
  OmpMcpEdit edit{mode, definition, expected};
  guarded_mcp_step(
      omp_mcp_lock(), [] { return get_omp_mcp_path(); },
      [&](const sfs::path& path) { write_omp_mcp_entry(path, id, edit); }, continuation);
}

void omp_mcp_chain_step(std::string_view id, OmpMcpMode mode, SpecRef definition, const Continuation& continuation) {
  omp_mcp_chain_step(id, mode, definition, definition, continuation);
}

std::size_t import_omp_mcp_servers(const database::Database& db) {
  json::value doc = omp_read_mcp_config();
  const json::object& root = doc.get_object();
  McpImportRun run(db, model::AppType::Omp);
  const json::value* servers = root.if_contains("mcpServers");
  if (servers) {
    for (const auto& member : servers->get_object()) {
      std::string key(member.key());
      if (run.skip_unreadable(key)) continue;
      json::value definition = normalize_pi_mcp_entry(member.value());
      if (!run.check_spec(key, definition)) continue;
      bool enabled = true;
      if (array_holds_string(root, "disabledServers", key)) {
        enabled = false;
      } else if (enabled_value_says_off(member.value()) && !array_holds_string(root, "enabledServers", key)) {
        enabled = false;
      }
      definition.get_object().erase("enabled");
      run.save(key, std::move(definition), enabled, same_pi_mcp_config);
    }
  }
  return run.finish("Oh My Pi");
}

}  // namespace vellmar::tools
