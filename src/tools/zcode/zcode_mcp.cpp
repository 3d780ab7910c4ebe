#include "tools/zcode/zcode_mcp.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "model/legacy_config.h"
#include "core/error.h"
#include "live/guarded_edit.h"
#include "tools/mcp_spec.h"
#include "tools/zcode/zcode_config.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

// Runs `fn` holding ZCode's process mutex and the lock directory beside the CLI configuration, whose folder
// is created first. The locks are released on every path, the lock directory first.
template <typename Fn>
void with_zcode_cli_locks(Fn&& fn) {
  sfs::path path = tools::get_zcode_cli_config_path();
  tools::zcode_create_parent_dir(path);
  std::lock_guard mutex_guard(tools::zcode_config_mutex());
  tools::ZcodeConfigLock lock = tools::zcode_with_config_lock(path);
  fn(path);
}

}  // namespace

bool zcode_config_present() {
  std::error_code ec;
  sfs::file_status st = sfs::status(tools::get_zcode_config_dir(), ec);
  return !ec && sfs::exists(st);
}

json::value build_zcode_mcp_entry(const json::value& definition) {
  if (!definition.is_object()) throw AppError::mcp_validation("MCP 服务器连接定义必须为 JSON 对象");
  json::value entry(definition, {});
  entry.get_object()["enabled"] = true;
  return entry;
}

json::value read_zcode_cli_config() { return tools::read_zcode_cli_config(tools::get_zcode_cli_config_path()); }

json::object read_zcode_mcp_servers() {
  json::value doc = read_zcode_cli_config();
  if (!doc.is_object()) return {};
  const json::value* mcp = doc.get_object().if_contains("mcp");
  if (!mcp || !mcp->is_object()) return {};
  const json::value* servers = mcp->get_object().if_contains("servers");
  if (!servers || !servers->is_object()) return {};
  return servers->get_object();
}

void sync_zcode_mcp_server(std::string_view id, json::value entry) {
  std::optional<json::value> given(std::move(entry));
  with_zcode_cli_locks([&](const sfs::path& path) { tools::zcode_write_mcp_servers(path, id, given); });
}

void remove_zcode_mcp_server(std::string_view id) {
  with_zcode_cli_locks([&](const sfs::path& path) { tools::zcode_write_mcp_servers(path, id, std::nullopt); });
}

void zcode_mcp_guarded_step(std::string_view id, const std::optional<json::value>& entry,
                            const Continuation& continuation) {
  with_zcode_cli_locks([&](const sfs::path& path) {
    live::guarded_file_edit(path, [&] { tools::zcode_write_mcp_servers(path, id, entry); }, continuation);
  });
}

void zcode_mcp_chain_step(std::string_view id, SpecRef definition, const Continuation& continuation) {
  if (!zcode_config_present()) {
    continuation();
    return;
  }
  std::optional<json::value> entry;
  if (definition) entry = build_zcode_mcp_entry(*definition);
  zcode_mcp_guarded_step(id, entry, continuation);
}

std::size_t import_zcode_mcp_servers(model::MultiAppConfig& config) {
  json::object servers = read_zcode_mcp_servers();
  if (servers.empty()) return 0;
  auto& map = config.mcp_.servers_;
  if (!map) map.emplace();

  std::size_t count = 0;
  std::vector<std::string> failures;
  for (const auto& member : servers) {
    std::string id(member.key());
    json::value definition(member.value(), {});
    bool enabled = true;
    if (definition.is_object()) {
      json::object& obj = definition.get_object();
      if (const json::value* flag = obj.if_contains("enabled")) {
        if (flag->is_bool()) enabled = flag->get_bool();
        obj.erase("enabled");
      }
    }
    try {
      validate_mcp_server_spec(definition);
    } catch (const AppError& e) {
      spdlog::warn("Skip invalid ZCode MCP server '{}': {}", id, e.display());
      failures.push_back(fmt::format("{}: {}", id, e.display()));
      continue;
    }
    auto found = map->find(id);
    if (found != map->end()) {
      model::McpServer& existing = found->second;
      bool changed = false;
      if (existing.server_.is_object() && existing.server_.get_object().contains("enabled")) {
        existing.server_.get_object().erase("enabled");
        existing.apps_.zcode_ = enabled;
        changed = true;
      } else if (existing.apps_.zcode_ != enabled) {
        existing.apps_.zcode_ = enabled;
        changed = true;
      }
      if (changed) {
        ++count;
        spdlog::info("MCP server '{}' normalized for ZCode (enabled={})", id, enabled);
      }
      continue;
    }
    model::McpServer server;
    server.id_ = id;
    server.name_ = id;
    server.server_ = std::move(definition);
    server.apps_.zcode_ = enabled;
    map->emplace(id, std::move(server));
    ++count;
    spdlog::info("Imported new MCP server '{}' from ZCode", id);
  }
  if (!failures.empty()) {
    std::string list;
    for (std::size_t i = 0; i < failures.size(); ++i) list += fmt::format("{}{}", i ? ", " : "", json::quote(failures[i]));
    spdlog::warn("Import completed with {} failures: [{}]", failures.size(), list);
  }
  return count;
}

}  // namespace vellmar::tools
