// The managed applications, in their fixed order, and the tool table: ids, display names, the accepted
// spellings, the capability flags and how each takes MCP server entries.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellmar::model {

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

// How an application's MCP entries reach its files.
enum class McpWrite : unsigned char {
  None,       // takes no MCP entries
  AfterRow,   // written after the database row, one file at a time, without rollback
  ChainNode,  // a node of the write chains, written together with the row
  ChainEnd,   // written with the row itself, in the chains' terminal step
};

// One row of the tool table: everything the flows need to know about an application without asking the
// tool's own code. Adding a tool adds one row here (and one line in tools/registry.cpp).
struct AppInfo {
  AppType app;
  std::string_view id;            // "claude", "claude-desktop", ...
  std::string_view display_name;  // the label of menus and messages
  std::string_view variant_name;  // the application's name in some of the MCP service's log lines
  std::array<std::string_view, 3> aliases;  // further accepted spellings; empty entries are unused
  bool additive = false;       // one live file holds several providers
  bool takeover = false;       // the proxy can take its live configuration over
  bool local_routing = false;  // requests can be routed through the local proxy
  bool stack = false;          // stack mode
  // Stack mode: the members other than the route provider publish their own models (their stack key's
  // model entries) as stack models.
  bool stack_members_publish_models = false;
  // Stack mode: the route provider's own models are published as stack models too, so the route provider
  // stays a member without model entries of its own; elsewhere such a route member is left out.
  bool stack_route_publishes_own_models = false;
  // Its configuration folder under the home directory, which the settings' configuration-directory
  // override replaces; empty where the tool's own folder finds it by rules of its own.
  std::string_view config_dir;
  // The name of its prompt file in that folder ("CLAUDE.md", "AGENTS.md", ...); empty without one. The
  // prompt files are imported on first start in table order.
  std::string_view prompt_file;
  McpWrite mcp = McpWrite::None;
  std::string_view mcp_column;        // its flag column in mcp_servers; empty without MCP
  signed char mcp_upsert_position;    // its node's position in the upsert chain; -1 outside it
  signed char mcp_delete_position;    // its node's position in the delete chain; -1 outside it
  signed char mcp_import_position;    // its place in the all-applications import; -1 when not imported
  bool mcp_import_at_start;           // its servers are imported at start-up while the MCP table is empty
  std::string_view mcp_skip_sync;     // without MCP: the debug line of a sync that is passed over
  std::string_view mcp_skip_remove;   // without MCP: the debug line of a remove that is passed over
};

// The tool table, in AppType order.
inline constexpr std::array<AppInfo, app_type_count> APP_TABLE = {{
    // app, id, display name, log name, aliases,
    //   additive, takeover, local routing, stack, stack members publish models, stack route publishes its own,
    //   configuration folder, prompt file,
    //   MCP write, MCP column, upsert, delete, import positions, imported at start
    {AppType::Claude, "claude", "Claude Code", "Claude", {},
     false, true, true, true, false, true,
     ".claude", "CLAUDE.md",
     McpWrite::AfterRow, "enabled_claude", -1, -1, 0, true},
    {AppType::ClaudeDesktop, "claude-desktop", "Claude Desktop", "ClaudeDesktop", {"claude_desktop", "claudedesktop"},
     false, false, true, true, true, false,
     "", "",
     McpWrite::None, "", -1, -1, -1, false,
     "Claude Desktop 3P profiles do not use ZQ Varnel MCP sync, skipping",
     "Claude Desktop 3P profiles do not use ZQ Varnel MCP sync, skipping"},
    {AppType::Codex, "codex", "Codex", "Codex", {},
     false, true, true, true, false, false,
     ".codex", "AGENTS.md",
     McpWrite::AfterRow, "enabled_codex", -1, -1, 1, true},
    {AppType::Gemini, "gemini", "Gemini CLI", "Gemini", {},
     false, true, true, false, false, false,
     ".gemini", "GEMINI.md",
     McpWrite::AfterRow, "enabled_gemini", -1, -1, 2, true},
    {AppType::GrokBuild, "grokbuild", "Grok Build", "GrokBuild", {"grok", "grok-build", "grok_build"},
     false, true, true, false, false, false,
     ".grok", "AGENTS.md",
     McpWrite::AfterRow, "enabled_grokbuild", -1, -1, 3, true},
    {AppType::OpenCode, "opencode", "OpenCode", "OpenCode", {},
     true, false, false, false, false, false,
     ".config/opencode", "AGENTS.md",
     McpWrite::AfterRow, "enabled_opencode", -1, -1, 4, true},
    {AppType::OpenClaw, "openclaw", "OpenClaw", "OpenClaw", {},
     true, false, false, false, false, false,
     ".openclaw", "AGENTS.md",
     McpWrite::None, "", -1, -1, -1, false,
     "OpenClaw MCP support is still in development, skipping sync",
     "OpenClaw MCP support is still in development, skipping remove"},
    // Hermes' own files look at its environment first outside a test home; its prompt file does not.
    {AppType::Hermes, "hermes", "Hermes", "Hermes", {},
     true, false, false, false, false, false,
     ".hermes", "SOUL.md",
     McpWrite::AfterRow, "enabled_hermes", -1, -1, 5, true},
    {AppType::Pi, "pi", "Pi", "Pi", {},
     true, false, false, false, false, false,
     "", "",
     McpWrite::ChainNode, "enabled_pi", 2, 2, 12, false},
    {AppType::MCode, "mcode", "VoziRid Code", "Mcode", {},
     true, false, false, false, false, false,
     "", "",
     McpWrite::ChainNode, "enabled_mcode", 0, 0, 6, false},
    {AppType::Kimi, "kimi", "Kimi Code", "Kimi", {"kimi-code"},
     true, false, false, false, false, false,
     "", "",
     McpWrite::ChainNode, "enabled_kimi", 4, 5, 7, false},
    {AppType::Dsh, "dsh", "DeepSeek Harness", "Dsh", {"deepseek-harness"},
     true, false, false, false, false, false,
     "", "",
     McpWrite::ChainNode, "enabled_dsh", 5, 6, 9, false},
    {AppType::Agy, "agy", "Antigravity", "Agy", {"antigravity", "antigravity-cli"},
     false, true, true, true, false, false,
     "", "",
     McpWrite::ChainNode, "enabled_agy", 3, 3, 11, false},
    {AppType::Omp, "omp", "Oh My Pi", "Omp", {"ohmypi", "oh-my-pi", "oh_my_pi"},
     true, false, false, false, false, false,
     "", "",
     McpWrite::ChainNode, "enabled_omp", 8, 4, 13, false},
    {AppType::Copilot, "copilot", "Copilot CLI", "Copilot", {"copilot-cli", "github-copilot", "github-copilot-cli"},
     true, false, false, false, false, false,
     "", "",
     McpWrite::ChainEnd, "enabled_copilot", -1, -1, 14, false},
    {AppType::WorkBuddy, "workbuddy", "WorkBuddy", "WorkBuddy", {"work-buddy", "work_buddy"},
     true, false, false, false, false, false,
     "", "",
     McpWrite::ChainNode, "enabled_workbuddy", 7, 8, 10, false},
    {AppType::CodeBuddy, "codebuddy", "CodeBuddy", "Codebuddy", {"codebuddy-code", "codebuddy_code"},
     true, false, false, false, false, false,
     "", "",
     McpWrite::ChainNode, "enabled_codebuddy", 6, 7, 8, false},
    {AppType::ZCode, "zcode", "ZCode", "ZCode", {"z-code", "z_code"},
     true, false, false, false, false, false,
     "", "",
     McpWrite::ChainNode, "enabled_zcode", 1, 1, 15, false},
}};

// The table row of `app`.
constexpr const AppInfo& app_info(AppType app) { return APP_TABLE[static_cast<std::size_t>(app)]; }

namespace detail {

constexpr std::size_t count_positions(signed char AppInfo::*position) {
  std::size_t n = 0;
  for (const AppInfo& row : APP_TABLE)
    if (row.*position >= 0) ++n;
  return n;
}

constexpr bool table_is_well_formed() {
  for (std::size_t i = 0; i < APP_TABLE.size(); ++i)
    if (static_cast<std::size_t>(APP_TABLE[i].app) != i) return false;
  for (signed char AppInfo::*position :
       {&AppInfo::mcp_upsert_position, &AppInfo::mcp_delete_position, &AppInfo::mcp_import_position}) {
    const std::size_t n = count_positions(position);
    for (std::size_t p = 0; p < n; ++p) {  // every position up to the count is taken exactly once
      std::size_t taken = 0;
      for (const AppInfo& row : APP_TABLE)
        if (row.*position == static_cast<signed char>(p)) ++taken;
      if (taken != 1) return false;
    }
  }
  for (const AppInfo& row : APP_TABLE) {
    const bool chain_node = row.mcp == McpWrite::ChainNode;
    if (chain_node != (row.mcp_upsert_position >= 0) || chain_node != (row.mcp_delete_position >= 0)) return false;
    if ((row.mcp == McpWrite::None) != row.mcp_column.empty()) return false;
    if ((row.mcp == McpWrite::None) != (row.mcp_import_position < 0)) return false;
    if (row.mcp_import_at_start && row.mcp == McpWrite::None) return false;
    if ((row.stack_members_publish_models || row.stack_route_publishes_own_models) && !row.stack) return false;
    if (!row.prompt_file.empty() && row.config_dir.empty()) return false;  // a prompt file lives in the folder
  }
  return true;
}
static_assert(table_is_well_formed(),
              "every AppType has its row, in order, the chain positions are a sequence and the columns agree");

}  // namespace detail

// The applications that have a position in one of the table's orders, in that order.
template <signed char AppInfo::*Position>
constexpr auto apps_in_order() {
  std::array<AppType, detail::count_positions(Position)> out{};
  for (const AppInfo& row : APP_TABLE)
    if (row.*Position >= 0) out[static_cast<std::size_t>(row.*Position)] = row.app;
  return out;
}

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

// Whether the application takes MCP server entries (all but claude-desktop and openclaw).
constexpr bool takes_mcp(AppType app) { return app_info(app).mcp != McpWrite::None; }
// Whether its MCP file changes inside a write chain, together with the database row.
constexpr bool is_mcp_chain_app(AppType app) {
  return app_info(app).mcp == McpWrite::ChainNode || app_info(app).mcp == McpWrite::ChainEnd;
}

// The applications that take MCP server entries, in the fixed order.
const std::vector<AppType>& mcp_app_types();

// The parser of the per-application proxy options, which accepts only applications that can be taken
// over. Answers the application or the error text ("无效的应用类型: ...", "{id} 不支持本地路由").
std::variant<AppType, std::string> parse_app_type(std::string_view text);

// The target list of an MCP resync: absent or empty gives every MCP application; otherwise the given
// applications in the order of first occurrence. Throws AppError on the first bad entry.
std::vector<AppType> resolve_mcp_apps(const std::optional<std::vector<std::string>>& apps);

}  // namespace vellmar::model
