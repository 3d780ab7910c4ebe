#include "services/mcp/projection.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/paths.h"
#include "tools/agy/agy_mcp.h"
#include "tools/claude/claude_mcp.h"
#include "tools/codex/codex_mcp.h"
#include "tools/gemini/gemini_mcp.h"
#include "tools/grokbuild/grokbuild_mcp.h"
#include "tools/hermes/hermes_mcp.h"
#include "tools/opencode/opencode_mcp.h"
#include "tools/codebuddy/codebuddy_mcp.h"
#include "tools/copilot/copilot_mcp.h"
#include "tools/dsh/dsh_mcp.h"
#include "tools/json_file_adapter.h"
#include "tools/omp/omp_mcp.h"
#include "tools/pi/pi_mcp.h"
#include "tools/workbuddy/workbuddy_mcp.h"
#include "tools/zcode/zcode_mcp.h"
#include "accounts/claude_account_store.h"

namespace vellmar::services::mcp {

namespace sfs = std::filesystem;
namespace tool = vellmar::mcp;
using app::AppType;

bool is_simple_mcp_app(AppType app) {
  return std::find(SIMPLE_MCP_APPS.begin(), SIMPLE_MCP_APPS.end(), app) != SIMPLE_MCP_APPS.end();
}

std::string_view app_variant_name(AppType app) {
  switch (app) {
    case AppType::Claude: return "Claude";
    case AppType::ClaudeDesktop: return "ClaudeDesktop";
    case AppType::Codex: return "Codex";
    case AppType::Gemini: return "Gemini";
    case AppType::GrokBuild: return "GrokBuild";
    case AppType::OpenCode: return "OpenCode";
    case AppType::OpenClaw: return "OpenClaw";
    case AppType::Hermes: return "Hermes";
    case AppType::Pi: return "Pi";
    case AppType::MCode: return "Mcode";
    case AppType::Kimi: return "Kimi";
    case AppType::Dsh: return "Dsh";
    case AppType::Agy: return "Agy";
    case AppType::Omp: return "Omp";
    case AppType::Copilot: return "Copilot";
    case AppType::WorkBuddy: return "WorkBuddy";
    case AppType::CodeBuddy: return "Codebuddy";
    case AppType::ZCode: return "ZCode";
  }
  return app::as_str(app);
}

const SimpleMcpWriter& simple_mcp_writer(AppType app) {
  // One line per tool, in SIMPLE_MCP_APPS order.
  static const std::array<SimpleMcpWriter, SIMPLE_MCP_APPS.size()> writers = {
      SimpleMcpWriter{tool::sync_server_to_claude, tool::remove_server_from_claude, tool::import_mcp_from_claude},
      SimpleMcpWriter{tool::sync_server_to_codex, tool::remove_server_from_codex, tool::import_mcp_from_codex},
      SimpleMcpWriter{tool::sync_server_to_gemini, tool::remove_server_from_gemini, tool::import_mcp_from_gemini},
      SimpleMcpWriter{tool::sync_server_to_grokbuild, tool::remove_server_from_grokbuild,
                      tool::import_mcp_from_grokbuild},
      SimpleMcpWriter{tool::sync_server_to_opencode, tool::remove_server_from_opencode,
                      tool::import_mcp_from_opencode},
      SimpleMcpWriter{tool::sync_server_to_hermes, tool::remove_server_from_hermes, tool::import_mcp_from_hermes},
  };
  auto it = std::find(SIMPLE_MCP_APPS.begin(), SIMPLE_MCP_APPS.end(), app);
  if (it == SIMPLE_MCP_APPS.end())
    throw AppError::invalid_input(fmt::format("{} has no simple MCP writer", app::as_str(app)));
  return writers[static_cast<std::size_t>(it - SIMPLE_MCP_APPS.begin())];
}

namespace {

void simple_sync(AppType app, std::string_view id, const json::value& definition) {
  simple_mcp_writer(app).sync(id, definition);
}

void simple_remove(AppType app, std::string_view id) { simple_mcp_writer(app).remove(id); }

bool skipped(AppType app, bool removing) {
  if (app == AppType::ClaudeDesktop) {
    spdlog::debug("[services::mcp] Claude Desktop 3P profiles do not use ZQ Varnel MCP sync, skipping");
    return true;
  }
  if (app == AppType::OpenClaw) {
    spdlog::debug(removing ? "[services::mcp] OpenClaw MCP support is still in development, skipping remove"
                           : "[services::mcp] OpenClaw MCP support is still in development, skipping sync");
    return true;
  }
  return false;
}

std::mutex& claude_layer_mutex() {
  static std::mutex mutex;
  return mutex;
}
ClaudeSharedLayerSync& claude_layer_sync() {
  static ClaudeSharedLayerSync sync;
  return sync;
}

bool is_lower_hex_account_id(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void sync_mcp_server_to_app(const model::McpServer& server, AppType app) {
  if (skipped(app, false)) return;
  const std::string_view id = server.id_;
  const json::value& definition = server.server_;
  switch (app) {
    case AppType::Claude:
      simple_sync(app, id, definition);
      sync_claude_shared_layer_to_accounts(paths::get_app_config_dir());
      return;
    case AppType::Codex:
    case AppType::Gemini:
    case AppType::GrokBuild:
    case AppType::OpenCode: simple_sync(app, id, definition); return;
    case AppType::Hermes:
      if (tool::hermes_config_present()) simple_sync(app, id, definition);
      return;
    case AppType::Pi: tool::sync_pi_mcp_server(id, &definition); return;
    case AppType::MCode: tool::sync_json_file_mcp_entry(tool::MCODE_MCP_ADAPTER, id, &definition); return;
    case AppType::Kimi: tool::sync_json_file_mcp_entry(tool::KIMI_CODE_MCP_ADAPTER, id, &definition); return;
    case AppType::Dsh: tool::sync_mcp_server_to_dsh(id, definition); return;
    case AppType::Agy: tool::sync_agy_mcp_server(id, &definition); return;
    case AppType::Omp: tool::sync_omp_mcp_server(id, &definition); return;
    case AppType::Copilot: tool::sync_copilot_mcp_server(id, &definition); return;
    case AppType::WorkBuddy: tool::sync_server_to_workbuddy(id, &definition); return;
    case AppType::CodeBuddy: tool::sync_codebuddy_mcp_server(id, &definition); return;
    case AppType::ZCode:
      if (tool::zcode_config_present()) tool::sync_zcode_mcp_server(id, tool::build_zcode_mcp_entry(definition));
      return;
    case AppType::ClaudeDesktop:
    case AppType::OpenClaw: return;
  }
}

void remove_mcp_server_from_app(std::string_view id, AppType app) {
  if (skipped(app, true)) return;
  switch (app) {
    case AppType::Claude:
      simple_remove(app, id);
      sync_claude_shared_layer_to_accounts(paths::get_app_config_dir());
      return;
    case AppType::Codex:
    case AppType::Gemini:
    case AppType::GrokBuild:
    case AppType::OpenCode: simple_remove(app, id); return;
    case AppType::Hermes:
      if (tool::hermes_config_present()) simple_remove(app, id);
      return;
    case AppType::Pi: tool::sync_pi_mcp_server(id, nullptr); return;
    case AppType::MCode: tool::sync_json_file_mcp_entry(tool::MCODE_MCP_ADAPTER, id, nullptr); return;
    case AppType::Kimi: tool::sync_json_file_mcp_entry(tool::KIMI_CODE_MCP_ADAPTER, id, nullptr); return;
    case AppType::Dsh: tool::remove_mcp_server_from_dsh(id); return;
    case AppType::Agy: tool::sync_agy_mcp_server(id, nullptr); return;
    case AppType::Omp: tool::sync_omp_mcp_server(id, nullptr); return;
    case AppType::Copilot: tool::sync_copilot_mcp_server(id, nullptr); return;
    case AppType::WorkBuddy: tool::sync_server_to_workbuddy(id, nullptr); return;
    case AppType::CodeBuddy: tool::sync_codebuddy_mcp_server(id, nullptr); return;
    case AppType::ZCode:
      if (tool::zcode_config_present()) tool::remove_zcode_mcp_server(id);
      return;
    case AppType::ClaudeDesktop:
    case AppType::OpenClaw: return;
  }
}

void set_claude_shared_layer_sync(ClaudeSharedLayerSync sync) {
  std::lock_guard lock(claude_layer_mutex());
  claude_layer_sync() = std::move(sync);
}

void sync_claude_shared_layer_to_accounts(const sfs::path& data_dir) {
  ClaudeSharedLayerSync sync;
  {
    std::lock_guard lock(claude_layer_mutex());
    sync = claude_layer_sync();
  }
  if (!sync) return;
  services::claude_account::StoreFile store;
  try {
    store = services::claude_account::load_claude_account_store(data_dir);
  } catch (const std::exception& e) {
    spdlog::debug("[services::mcp] Claude account store not loaded: {}", e.what());
    return;
  }
  for (const auto& [id, account] : store.accounts_) {
    (void)account;
    if (!is_lower_hex_account_id(id)) continue;
    sync(data_dir / "claude-accounts" / id / "config");
  }
}

}  // namespace vellmar::services::mcp
