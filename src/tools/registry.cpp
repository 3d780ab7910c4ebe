#include "tools/registry.h"

#include <array>
#include <cstddef>

#include "tools/agy/agy_mcp.h"
#include "tools/claude/claude_common_config.h"
#include "tools/claude/claude_mcp.h"
#include "tools/codebuddy/codebuddy_mcp.h"
#include "tools/codex/codex_common_config.h"
#include "tools/codex/codex_mcp.h"
#include "tools/copilot/copilot_mcp.h"
#include "tools/dsh/dsh_mcp.h"
#include "tools/gemini/gemini_common_config.h"
#include "tools/gemini/gemini_mcp.h"
#include "tools/grokbuild/grokbuild_mcp.h"
#include "tools/hermes/hermes_mcp.h"
#include "tools/json_file_adapter.h"
#include "tools/omp/omp_mcp.h"
#include "tools/opencode/opencode_mcp.h"
#include "tools/pi/pi_mcp.h"
#include "tools/tool.h"
#include "tools/workbuddy/workbuddy_mcp.h"
#include "tools/zcode/zcode_mcp.h"

namespace vellmar::tools {

namespace {

using app::AppType;

struct Binding {
  const mcp::McpWriter* mcp = nullptr;
  const mcp::McpRowWriter* mcp_row = nullptr;
  const CommonConfigSnippet* common_config = nullptr;
};

const std::array<Binding, app::app_type_count>& bindings() {
  static const std::array<Binding, app::app_type_count> table = [] {
    std::array<Binding, app::app_type_count> b{};
    auto at = [&b](AppType app) -> Binding& { return b[static_cast<std::size_t>(app)]; };
    // One line per tool. Claude Desktop and OpenClaw take no MCP entries.
    at(AppType::Claude) = {&mcp::claude_mcp_writer(), nullptr, &claude_common_config_snippet()};
    at(AppType::Codex) = {&mcp::codex_mcp_writer(), nullptr, &codex_common_config_snippet()};
    at(AppType::Gemini) = {&mcp::gemini_mcp_writer(), nullptr, &gemini_common_config_snippet()};
    at(AppType::GrokBuild) = {&mcp::grokbuild_mcp_writer()};
    at(AppType::OpenCode) = {&mcp::opencode_mcp_writer()};
    at(AppType::Hermes) = {&mcp::hermes_mcp_writer()};
    at(AppType::Pi) = {&mcp::pi_mcp_writer()};
    at(AppType::MCode) = {&mcp::mcode_mcp_writer()};
    at(AppType::Kimi) = {&mcp::kimi_code_mcp_writer()};
    at(AppType::Dsh) = {&mcp::dsh_mcp_writer()};
    at(AppType::Agy) = {&mcp::agy_mcp_writer()};
    at(AppType::Omp) = {&mcp::omp_mcp_writer()};
    at(AppType::Copilot) = {&mcp::copilot_mcp_writer(), &mcp::copilot_mcp_row_writer()};
    at(AppType::WorkBuddy) = {&mcp::workbuddy_mcp_writer()};
    at(AppType::CodeBuddy) = {&mcp::codebuddy_mcp_writer()};
    at(AppType::ZCode) = {&mcp::zcode_mcp_writer()};
    return b;
  }();
  return table;
}

}  // namespace

const mcp::McpWriter* mcp_writer(AppType app) { return bindings()[static_cast<std::size_t>(app)].mcp; }

const mcp::McpRowWriter* mcp_row_writer(AppType app) { return bindings()[static_cast<std::size_t>(app)].mcp_row; }

const CommonConfigSnippet* common_config_snippet(AppType app) {
  return bindings()[static_cast<std::size_t>(app)].common_config;
}

}  // namespace vellmar::tools
