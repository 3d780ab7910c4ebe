// The eighteen applications the system manages, their ids, display names, accepted spellings and
// capability flags.
#pragma once

#include "model/record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellmar::model {

class AppType {
 public:
  // In the fixed order in which the program lists applications.
  enum Value : std::uint8_t {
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
  static constexpr std::size_t count = 18;

  constexpr AppType() : v_(Claude) {}
  constexpr AppType(Value v) : v_(v) {}  // NOLINT: an AppType is its value
  constexpr operator Value() const { return v_; }

  // The canonical id: "claude", "claude-desktop", ...
  std::string_view as_str() const;
  // The label of menus and messages: "Claude Code", "Claude Desktop", ...
  std::string_view display_name() const;

  // Trims Unicode white space, lower-cases (full Unicode mapping) and matches the ids and aliases.
  // Throws the localized AppError "unsupported_app" for anything else.
  static AppType from_str(std::string_view text);

  // All eighteen, in the fixed order.
  static const std::array<AppType, count>& all();

 private:
  Value v_;
};

struct AppCapabilities {
  std::string_view id;
  bool additive = false;       // one live file holds several providers
  bool takeover = false;       // the proxy can take its live configuration over
  bool local_routing = false;  // requests can be routed through the local proxy
  bool stack = false;          // stack mode
};
AppCapabilities app_capabilities(AppType app);

// The applications that take MCP server entries (all but claude-desktop and openclaw), in order.
const std::vector<AppType>& mcp_apps();

// The parser of the per-application proxy options: only applications that can be taken over. Answers the
// application or the error text ("无效的应用类型: ...", "{id} 不支持本地路由").
std::variant<AppType, std::string> parse_app_type(std::string_view text);

// The target list of an MCP resync: absent or empty gives every MCP application; otherwise the given
// applications in the order of first occurrence. Throws AppError on the first bad entry.
std::vector<AppType> resolve_mcp_apps(const std::optional<std::vector<std::string>>& apps);

// JSON form: the id text, matched exactly.
template <>
struct Codec<AppType> {
  static void decode(const json::value& v, Ctx& ctx, AppType& out);
  static json::value encode(AppType in) { return json::value(in.as_str()); }
};

}  // namespace vellmar::model
