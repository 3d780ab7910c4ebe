#include "tools/claude/claude_json.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "settings/tool_dirs.h"
#include "live/guarded_edit.h"
#include "platform/process.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

// MCP entries may carry keys and tokens: a new file is owner-only (an existing file keeps its mode).
constexpr mode_t NEW_FILE_MODE = 0600;

constexpr std::array<std::string_view, 8> RECORD_KEYS = {"enabled", "source", "id",       "name",
                                                         "description", "tags", "homepage", "docs"};
constexpr std::array<std::string_view, 7> LAUNCHERS = {"npx", "npm", "yarn", "pnpm", "node", "bun", "deno"};

// The name of the last path component, either separator counting.
std::string_view last_component(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

sfs::path get_claude_json_path() {
  if (std::optional<sfs::path> dir = settings::tool_dirs::get_config_dir_override(model::AppType::Claude)) {
    // A home on a WSL share: \\wsl$\Distro\root\.claude or \\wsl$\Distro\home\user\.claude.
    if (fs::is_wsl_path(*dir) && text::iequals_ascii(last_component(dir->native()), ".claude")) {
      std::string_view text = dir->native();
      std::string_view home = text.substr(0, text.size() - last_component(text).size());
      while (!home.empty() && (home.back() == '\\' || home.back() == '/')) home.remove_suffix(1);
      std::string_view home_name = last_component(home);
      std::string_view above = home.substr(0, home.size() - home_name.size());
      while (!above.empty() && (above.back() == '\\' || above.back() == '/')) above.remove_suffix(1);
      // The home must lie inside the share (\\server\share\...), not be the share itself.
      std::size_t depth = std::count_if(home.begin() + 2, home.end(), [](char c) { return c == '\\' || c == '/'; });
      bool is_home = depth >= 2 && (home_name == "root" || last_component(above) == "home");
      if (is_home && !home_name.empty()) return sfs::path(std::string(text.substr(0, home.size())) + "\\.claude.json");
    }
  }
  return paths::get_home_dir() / ".claude.json";
}

json::value claude_mcp_read_servers(const sfs::path& path) {
  std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text) return json::object();
  json::ParseError error;
  std::optional<json::value> doc = json::try_parse(*text, &error);
  if (!doc) throw AppError::json(path, SourceError::from_text(error.display()));
  return std::move(*doc);
}

bool is_windows_launcher_command(std::string_view command) {
  if (text::iequals_ascii(command, "cmd") || text::iequals_ascii(command, "cmd.exe")) return false;
  std::string_view name = last_component(command);
  std::string_view stem = name;
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) stem = name.substr(0, dot);
  if (stem.empty()) stem = command;
  for (std::string_view launcher : LAUNCHERS)
    if (text::iequals_ascii(stem, launcher)) return true;
  return false;
}

json::value claude_mcp_entry(std::string_view id, const json::value& entry, bool wrap_launchers) {
  if (!entry.is_object()) throw AppError::mcp_validation(fmt::format("MCP 服务器 '{}' 不是对象", id));
  json::value out(entry, boost::json::storage_ptr());
  if (const json::value* inner = out.get_object().if_contains("server")) {
    if (!inner->is_object()) throw AppError::mcp_validation(fmt::format("MCP 服务器 '{}' server 字段不是对象", id));
    out = json::value(*inner, boost::json::storage_ptr());
  }
  json::object& obj = out.get_object();
  for (std::string_view key : RECORD_KEYS) obj.erase(key);
  if (!wrap_launchers) return out;

  const json::value* type = obj.if_contains("type");
  std::string_view effective = type && type->is_string() ? std::string_view(type->get_string()) : "stdio";
  const json::value* command = obj.if_contains("command");
  if (effective != "stdio" || !command || !command->is_string()) return out;
  std::string original(command->get_string());
  if (!is_windows_launcher_command(original)) return out;

  json::array args{"/c", json::value(original)};
  if (const json::value* previous = obj.if_contains("args"); previous && previous->is_array())
    for (const json::value& arg : previous->get_array()) args.push_back(arg);
  obj["command"] = "cmd";
  obj["args"] = std::move(args);
  return out;
}

void claude_mcp_sync(const sfs::path& path, const json::object& servers) {
  json::value root = claude_mcp_read_servers(path);
  bool wsl = fs::is_wsl_path(path);
  // The "cmd /c" form is for Claude Code on Windows; a file on a WSL share, or on this system, is read by
  // a Claude Code that starts the launchers itself.
  const bool wrap = platform::wraps_launchers_in_cmd() && !wsl;
  json::object rebuilt;
  for (const auto& [id, entry] : servers) rebuilt[id] = claude_mcp_entry(id, entry, wrap);
  if (wsl) spdlog::info("[mcp::claude] 检测到 WSL 路径，跳过 cmd /c 包装: {}", path_display(path));
  if (!root.is_object()) throw AppError::config("~/.claude.json 根必须是对象");
  // A member of another shape is the user's data, not an empty list: refuse rather than replace it.
  if (const json::value* old = root.get_object().if_contains("mcpServers"); old && !old->is_object() && !old->is_null())
    throw AppError::config("~/.claude.json 的 mcpServers 必须是对象");
  root.get_object()["mcpServers"] = std::move(rebuilt);
  fs::atomic_write(path, json::to_pretty(root), NEW_FILE_MODE);
}

}  // namespace vellmar::tools
