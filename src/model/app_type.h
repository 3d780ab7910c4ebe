// The managed applications, in their fixed order: ids, display names, the accepted spellings and the
// capability flags.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellmar::app {

enum class AppType {
  Claude,
  ClaudeDesktop,
  Codex,
  Gemini,
  GrokBuild,
  OpenCode,
  OpenClaw,
  Hermes,
  Pi,
  MCode,
  Kimi,
  Dsh,
  Agy,
  Omp,
  Copilot,
  WorkBuddy,
  CodeBuddy,
  ZCode,
};

inline constexpr std::size_t app_type_count = 18;

inline constexpr std::array<AppType, app_type_count> all_app_types = {
    AppType::Claude,  AppType::ClaudeDesktop, AppType::Codex, AppType::Gemini,  AppType::GrokBuild,
    AppType::OpenCode, AppType::OpenClaw,     AppType::Hermes, AppType::Pi,     AppType::MCode,
    AppType::Kimi,    AppType::Dsh,           AppType::Agy,   AppType::Omp,     AppType::Copilot,
    AppType::WorkBuddy, AppType::CodeBuddy,   AppType::ZCode,
};

// The application's id text: "claude", "claude-desktop", "codex", ...
std::string_view as_str(AppType app);
// The application whose id equals `id` byte for byte; none for anything else (no aliases, no case folding).
std::optional<AppType> app_type_from_id(std::string_view id);

// The label of menus and messages: "Claude Code", "Claude Desktop", ...
std::string_view display_name(AppType app);

// Text to application, as commands and settings give it: trims Unicode white space, lower-cases with the
// full Unicode mapping and matches the ids and the aliases ("grok", "github-copilot-cli", ...). Throws the
// localized AppError "unsupported_app", which lists every id, for anything else.
AppType app_type_from_str(std::string_view text);

struct AppCapabilities {
  std::string_view id;
  bool additive = false;       // one live file holds several providers
  bool takeover = false;       // the proxy can take its live configuration over
  bool local_routing = false;  // requests can be routed through the local proxy
  bool stack = false;          // stack mode
};
AppCapabilities app_capabilities(AppType app);

// The applications that take MCP server entries (all but claude-desktop and openclaw), in the fixed order.
const std::vector<AppType>& mcp_app_types();

// The parser of the per-application proxy options, which accepts only applications that can be taken
// over. Answers the application or the error text ("无效的应用类型: ...", "{id} 不支持本地路由").
std::variant<AppType, std::string> parse_app_type(std::string_view text);

// The target list of an MCP resync: absent or empty gives every MCP application; otherwise the given
// applications in the order of first occurrence. Throws AppError on the first bad entry.
std::vector<AppType> resolve_mcp_apps(const std::optional<std::vector<std::string>>& apps);

}  // namespace vellmar::app
