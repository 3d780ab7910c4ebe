#include "tools/claude/claude_mcp.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "tools/claude/claude_dirs.h"
#include "live/file_lock.h"
#include "live/guarded_edit.h"
#include "tools/import_target.h"
#include "tools/mcp_spec.h"
#include "tools/claude/claude_json.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;


bool claude_config_present() {
  return metadata_readable(tools::get_claude_config_dir()) || metadata_readable(tools::get_claude_json_path());
}

std::optional<std::string> read_claude_json_text() {
  sfs::path path = tools::get_claude_json_path();
  if (!metadata_readable(path)) return std::nullopt;
  return live::read_optional_text_file(path);
}

json::object read_claude_mcp_map() {
  sfs::path path = tools::get_claude_json_path();
  if (!metadata_readable(path)) return {};
  json::value root = tools::claude_mcp_read_servers(path);
  if (!root.is_object()) return {};
  const json::value* servers = root.get_object().if_contains("mcpServers");
  if (!servers || !servers->is_object()) return {};
  return json::object(servers->get_object(), boost::json::storage_ptr());
}

void sync_server_to_claude(std::string_view id, const json::value& definition) {
  if (!claude_config_present()) return;
  const sfs::path path = tools::get_claude_json_path();
  live::with_file_ops_lock(live::file_ops_lock_for(path), [&] {
    json::object servers = read_claude_mcp_map();
    servers[id] = json::value(definition, boost::json::storage_ptr());
    tools::claude_mcp_sync(path, servers);
  });
}

void remove_server_from_claude(std::string_view id) {
  if (!claude_config_present()) return;
  const sfs::path path = tools::get_claude_json_path();
  live::with_file_ops_lock(live::file_ops_lock_for(path), [&] {
    json::object servers = read_claude_mcp_map();
    servers.erase(id);
    tools::claude_mcp_sync(path, servers);
  });
}

std::size_t import_mcp_from_claude(model::MultiAppConfig& target) {
  std::optional<std::string> text = read_claude_json_text();
  if (!text) return 0;
  json::ParseError error;
  std::optional<json::value> root = json::try_parse(*text, &error);
  if (!root) throw AppError::mcp_validation(fmt::format("解析 ~/.claude.json 失败: {}", error.display()));
  if (!root->is_object()) return 0;
  const json::value* servers = root->get_object().if_contains("mcpServers");
  if (!servers || !servers->is_object()) return 0;
  import_target_servers(target);

  std::size_t count = 0;
  std::vector<std::string> failures;
  for (const auto& [key, entry] : servers->get_object()) {
    std::string id(key);
    try {
      validate_mcp_server_spec(entry);
    } catch (const AppError& e) {
      spdlog::warn("[mcp::claude] 跳过无效 MCP 服务器 '{}': {}", id, e.display());
      failures.push_back(fmt::format("{}: {}", id, e.display()));
      continue;
    }
    if (import_entry_and_log(target, id, entry, model::AppType::Claude, "[mcp::claude] MCP 服务器 '{}' 已启用 Claude 应用",
                             "[mcp::claude] 导入新 MCP 服务器 '{}'"))
      ++count;
  }
  if (!failures.empty())
    spdlog::warn("[mcp::claude] 导入完成，但有 {} 项失败: {}", failures.size(), debug_string_list(failures));
  return count;
}

}  // namespace vellmar::tools
