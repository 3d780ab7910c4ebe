#include "services/mcp/projection.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "accounts/claude_account_store.h"
#include "core/error.h"
#include "core/paths.h"
#include "tools/registry.h"
#include "tools/tool.h"

namespace vellmar::services::mcp {

namespace sfs = std::filesystem;
using model::AppType;

namespace {

// The writer of an application that takes MCP entries; none (after logging the skip) for the others.
const tools::McpWriter* writer_or_skip(AppType app, bool removing) {
  if (const tools::McpWriter* writer = tools::mcp_writer(app)) return writer;
  const model::AppInfo& row = model::app_info(app);
  spdlog::debug("[services::mcp] {}", removing ? row.mcp_skip_remove : row.mcp_skip_sync);
  return nullptr;
}

bool is_lower_hex_account_id(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void McpProjection::sync_server_to_app(const model::McpServer& server, AppType app) const {
  const tools::McpWriter* writer = writer_or_skip(app, false);
  if (writer == nullptr) return;
  writer->sync(server.id_, server.server_);
  // The managed Claude Code accounts share its configuration layer, so they follow its MCP servers.
  if (app == AppType::Claude) sync_claude_shared_layer_to_accounts(paths::get_app_config_dir());
}

void McpProjection::remove_server_from_app(std::string_view id, AppType app) const {
  const tools::McpWriter* writer = writer_or_skip(app, true);
  if (writer == nullptr) return;
  writer->remove(id);
  if (app == AppType::Claude) sync_claude_shared_layer_to_accounts(paths::get_app_config_dir());
}

void McpProjection::sync_claude_shared_layer_to_accounts(const sfs::path& data_dir) const {
  if (!claude_layer_) return;
  accounts::claude_account::StoreFile store;
  try {
    store = accounts::claude_account::load_claude_account_store(data_dir);
  } catch (const std::exception& e) {
    spdlog::debug("[services::mcp] Claude account store not loaded: {}", e.what());
    return;
  }
  for (const auto& [id, account] : store.accounts_) {
    (void)account;
    if (!is_lower_hex_account_id(id)) continue;
    claude_layer_->sync_account_config(data_dir / "claude-accounts" / id / "config");
  }
}

}  // namespace vellmar::services::mcp
