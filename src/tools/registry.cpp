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

using model::AppType;

struct Binding {
  const tools::McpWriter* mcp = nullptr;
  const tools::McpRowWriter* mcp_row = nullptr;
  const CommonConfigSnippet* common_config = nullptr;
};

const std::array<Binding, model::app_type_count>& bindings() {
  static const std::array<Binding, model::app_type_count> table = [] {
    std::array<Binding, model::app_type_count> b{};
    auto at = [&b](AppType app) -> Binding& { return b[static_cast<std::size_t>(app)]; };
    // One line per tool. Claude Desktop and OpenClaw take no MCP entries.
    at(AppType::Claude) = {&tools::claude_mcp_writer(), nullptr, &claude_common_config_snippet()};
    at(AppType::Codex) = {&tools::codex_mcp_writer(), nullptr, &codex_common_config_snippet()};
    at(AppType::Gemini) = {&tools::gemini_mcp_writer(), nullptr, &gemini_common_config_snippet()};
    at(AppType::GrokBuild) = {&tools::grokbuild_mcp_writer()};
    at(AppType::OpenCode) = {&tools::opencode_mcp_writer()};
    at(AppType::Hermes) = {&tools::hermes_mcp_writer()};
    at(AppType::Pi) = {&tools::pi_mcp_writer()};
    at(AppType::MCode) = {&tools::mcode_mcp_writer()};
    at(AppType::Kimi) = {&tools::kimi_code_mcp_writer()};
    at(AppType::Dsh) = {&tools::dsh_mcp_writer()};
    at(AppType::Agy) = {&tools::agy_mcp_writer()};
    at(AppType::Omp) = {&tools::omp_mcp_writer()};
    at(AppType::Copilot) = {&tools::copilot_mcp_writer(), &tools::copilot_mcp_row_writer()};
    at(AppType::WorkBuddy) = {&tools::workbuddy_mcp_writer()};
    at(AppType::CodeBuddy) = {&tools::codebuddy_mcp_writer()};
    at(AppType::ZCode) = {&tools::zcode_mcp_writer()};
    return b;
  }();
  return table;
}

}  // namespace

const tools::McpWriter* mcp_writer(AppType app) { return bindings()[static_cast<std::size_t>(app)].mcp; }

const tools::McpRowWriter* mcp_row_writer(AppType app) { return bindings()[static_cast<std::size_t>(app)].mcp_row; }

const CommonConfigSnippet* common_config_snippet(AppType app) {
  return bindings()[static_cast<std::size_t>(app)].common_config;
}

}  // namespace vellmar::tools
