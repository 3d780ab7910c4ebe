#include "tools/codebuddy/codebuddy_mcp.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/text.h"
#include "tools/codebuddy/codebuddy_dirs.h"
#include "database/dao/mcp.h"
#include "live/guarded_edit.h"
#include "formats/json_patch.h"
#include "formats/jsonc_document.h"
#include "formats/live_patch_error.h"
#include "tools/mcp_spec.h"
#include "model/mcp_server.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

// The keys of an entry that the program owns, in the order they are taken out of an existing entry.
constexpr std::array<std::string_view, 7> codebuddy_connection_keys = {"type", "command", "args", "env", "cwd", "url", "headers"};

// A new file may carry tokens in "env" or "headers": it is created owner-only.

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The file's text without its leading byte-order marks; nothing when the file is missing.
std::optional<std::string> read_optional_codebuddy_text(const sfs::path& path) {
  std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text) return std::nullopt;
  std::size_t skip = 0;
  while (std::string_view(*text).substr(skip).starts_with(utf8_bom)) skip += utf8_bom.size();
  text->erase(0, skip);
  return text;
}

AppError invalid_json(const sfs::path& path) {
  return AppError::config(fmt::format("Invalid CodeBuddy MCP JSON: {}", path_display(path)));
}

}  // namespace

bool UnrecoverableLock::poisoned() const {
  std::lock_guard guard(mutex_);
  return poisoned_;
}

void with_unrecoverable_lock(UnrecoverableLock& lock, const std::function<void()>& fn) {
  std::unique_lock guard(lock.mutex_);
  if (lock.poisoned_) throw AppError::message("poisoned lock: another task failed inside");
  try {
    fn();
  } catch (const AppError&) {
    throw;
  } catch (const formats::LivePatchError&) {
    throw;
  } catch (...) {
    lock.poisoned_ = true;
    throw;
  }
}

UnrecoverableLock& codebuddy_mcp_lock() {
  static UnrecoverableLock lock;
  return lock;
}

json::value normalize_codebuddy_mcp_entry(const json::value& entry) {
  if (!entry.is_object()) return entry;
  json::object obj(entry.get_object(), {});
  if (json::value* type = obj.if_contains("type"); type && type->is_string()) {
    std::string lower = text::to_lower_ascii(std::string_view(type->get_string()));
    if (lower == "streamablehttp" || lower == "streamable-http" || lower == "streamable_http") *type = "http";
  } else if (obj.contains("command")) {
    obj["type"] = "stdio";
  } else if (obj.contains("url")) {
    obj["type"] = "http";
  }
  return obj;
}

json::value canonical_codebuddy_mcp_spec(const json::value& definition) {
  json::value norm = normalize_codebuddy_mcp_entry(definition);
  if (!norm.is_object()) return norm;
  json::object out;
  for (const auto& member : norm.get_object()) {
    if (std::find(codebuddy_connection_keys.begin(), codebuddy_connection_keys.end(), std::string_view(member.key())) !=
        codebuddy_connection_keys.end())
      out[member.key()] = member.value();
  }
  return out;
}

void check_codebuddy_mcp_servers_object(const json::value& root, const sfs::path& path) {
  const json::value* servers = root.is_object() ? root.get_object().if_contains("mcpServers") : nullptr;
  if (root.is_object() && (!servers || servers->is_null() || servers->is_object())) return;
  throw AppError::config(
      fmt::format("Invalid CodeBuddy MCP configuration (mcpServers must be an object): {}", path_display(path)));
}

std::string read_codebuddy_mcp_text(const sfs::path& path) {
  return read_optional_codebuddy_text(path).value_or(std::string());
}

void apply_codebuddy_mcp_change(const sfs::path& path, std::string_view id, SpecRef definition) {
  std::optional<json::value> norm;
  if (definition) {
    norm = normalize_codebuddy_mcp_entry(*definition);
    validate_mcp_server_spec(*norm);
  }

  std::optional<std::string> read = read_optional_codebuddy_text(path);
  const bool exists = read.has_value();
  std::string text = std::move(read).value_or(std::string());
  formats::JsoncDocument doc;
  if (text::trim(text).empty()) {
    doc = formats::jsonc_parse_document("{}", formats::JsoncRoot::Object);
  } else {
    std::optional<json::value> strict = json::try_parse(text);
    if (!strict)
      throw AppError::config(fmt::format(
          "CodeBuddy MCP file {} is not plain JSON (comments or trailing commas); ZQ Varnel will not rewrite it",
          path_display(path)));
    // The shape is checked on the plain value first, so a root of another kind gets the shape message.
    check_codebuddy_mcp_servers_object(*strict, path);
    try {
      doc = formats::jsonc_parse_document(text, formats::JsoncRoot::Object);
    } catch (const AppError&) {
      throw invalid_json(path);
    }
  }

  json::value root_value(doc.current, {});
  json::object& root = root_value.get_object();
  json::value* servers = root.if_contains("mcpServers");
  if (!definition && (!servers || !servers->is_object() || !servers->get_object().contains(id))) return;
  if (!servers || servers->is_null()) root["mcpServers"] = json::object();
  json::object& map = root["mcpServers"].get_object();

  if (norm) {
    json::value base = json::object();
    if (const json::value* current = map.if_contains(id)) {
      if (!current->is_object()) throw AppError::config("Invalid CodeBuddy MCP entry");
      base = *current;
    }
    json::object& entry = base.get_object();
    for (std::string_view key : codebuddy_connection_keys) entry.erase(key);
    for (const auto& member : norm->get_object()) entry[member.key()] = member.value();
    map[id] = std::move(base);
    if (json::value* disabled = root.if_contains("disabledMcpServers"); disabled && disabled->is_array())
      remove_string_from_json_array(disabled->get_array(), id);
  } else {
    map.erase(id);
  }

  bool changed = formats::jsonc_set_value(doc, root_value);
  if (!changed && exists) return;
  std::string out = formats::serialize_jsonc_checked(doc);
  if (path.has_parent_path()) fs::create_parent_dirs(path.parent_path(), MCP_FILE_MODE);
  fs::atomic_write(path, out, MCP_FILE_MODE);
}

void sync_codebuddy_mcp_server(std::string_view id, SpecRef definition) {
  with_unrecoverable_lock(codebuddy_mcp_lock(), [&] {
    sfs::path path = tools::get_codebuddy_mcp_config_path();
    apply_codebuddy_mcp_change(path, id, definition);
  });
}

void codebuddy_mcp_chain_step_under(UnrecoverableLock& lock, std::string_view id, SpecRef definition,
                                    const Continuation& continuation) {
  with_unrecoverable_lock(lock, [&] {
    sfs::path path = tools::get_codebuddy_mcp_config_path();
    live::guarded_file_edit(
        path, [&] { apply_codebuddy_mcp_change(path, id, definition); },
        [&] {
          if (continuation) continuation();
        });
  });
}

void codebuddy_mcp_chain_step(std::string_view id, SpecRef definition, const Continuation& continuation) {
  codebuddy_mcp_chain_step_under(codebuddy_mcp_lock(), id, definition, continuation);
}

void save_mcp_server_with_codebuddy_sync(std::string_view id, SpecRef definition, const Continuation& continuation) {
  codebuddy_mcp_chain_step(id, definition, continuation);
}

void delete_mcp_server_with_codebuddy_sync(std::string_view id, const Continuation& continuation) {
  codebuddy_mcp_chain_step(id, nullptr, continuation);
}

std::optional<model::McpServer> toggle_codebuddy_mcp_with_sync(const database::Database& db, std::string_view id,
                                                               SpecRef definition, bool enabled) {
  std::optional<model::McpServer> updated;
  codebuddy_mcp_chain_step(id, definition, [&] {
    updated = database::McpServerTable(db).set_mcp_server_app_enabled(id, model::AppType::CodeBuddy, enabled);
  });
  return updated;
}

std::size_t import_codebuddy_mcp_servers(const database::Database& db) {
  sfs::path path = tools::get_codebuddy_mcp_config_path();
  std::string text = read_codebuddy_mcp_text(path);
  json::value root = json::object();
  if (!text::trim(text).empty()) {
    try {
      root = json::value(formats::json5_parse(text), {});
    } catch (const formats::Json5Error&) {
      throw invalid_json(path);
    }
    check_codebuddy_mcp_servers_object(root, path);
  }
  const json::object& obj = root.get_object();

  std::vector<std::string> disabled;
  if (const json::value* list = obj.if_contains("disabledMcpServers"); list && list->is_array()) {
    for (const auto& v : list->get_array())
      if (v.is_string()) disabled.emplace_back(v.get_string());
  }

  McpImportRun run(db, model::AppType::CodeBuddy);
  if (const json::value* servers = obj.if_contains("mcpServers"); servers && servers->is_object()) {
    for (const auto& member : servers->get_object()) {
      std::string id(member.key());
      if (run.skip_unreadable(id)) continue;
      json::value norm = normalize_codebuddy_mcp_entry(member.value());
      if (!run.check_spec(id, norm)) continue;
      bool enabled = std::find(disabled.begin(), disabled.end(), id) == disabled.end();
      run.save(id, std::move(norm), enabled, [](const json::value& stored, const json::value& incoming) {
        return formats::json_values_equal(canonical_codebuddy_mcp_spec(stored), canonical_codebuddy_mcp_spec(incoming));
      });
    }
  }
  return run.finish("CodeBuddy");
}

}  // namespace vellmar::tools
