#include "tools/dsh/dsh_mcp.h"

#include <system_error>

#include "database/dao/mcp.h"
#include "model/app_type.h"
#include "tools/dsh/dsh_config.h"
#include "tools/dsh/dsh_mcp_entries.h"
#include "tools/dsh/dsh_write_plan.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

std::vector<sfs::path> dsh_mcp_targets(bool writing) {
  std::vector<sfs::path> targets;
  for (sfs::path& path : tools::dsh_known_profile_patches()) {
    if (!writing) {
      std::error_code ec;
      sfs::file_status st = sfs::status(path, ec);
      if (ec || !sfs::exists(st)) continue;
    }
    targets.push_back(std::move(path));
  }
  return targets;
}

void dsh_apply_mcp_plan_void(std::string_view id, SpecRef definition, const std::function<void()>& step) {
  std::vector<sfs::path> targets = dsh_mcp_targets(definition != nullptr);
  if (targets.empty()) {
    if (step) step();
    return;
  }
  if (definition != nullptr) tools::dsh_validate_mcp_server(id, *definition);

  auto plan = [&](const std::vector<std::string>& texts) {
    std::size_t preferred = tools::dsh_primary_profile_index(targets);
    std::optional<formats::yaml::Value> reference = tools::dsh_check_mcp_divergence(targets, texts, preferred, id);
    std::vector<std::string> next;
    next.reserve(texts.size());
    for (const std::string& text : texts) {
      next.push_back(tools::dsh_edit_mcp_profile(text, id, definition, reference ? &*reference : nullptr));
    }
    return next;
  };
  tools::run_dsh_write_plan(targets, plan, step);
}

void dsh_mcp_chain_step(std::string_view id, SpecRef definition, const Continuation& continuation) {
  dsh_apply_mcp_plan_void(id, definition, continuation);
}

std::optional<model::McpServer> dsh_toggle_mcp_server(const database::Database& db, std::string_view id, SpecRef definition,
                                                      bool enabled) {
  return dsh_apply_mcp_plan(id, definition, [&] {
    return database::McpServerTable(db).set_mcp_server_app_enabled(id, model::AppType::Dsh, enabled);
  });
}

void sync_mcp_server_to_dsh(std::string_view id, const json::value& definition) { dsh_apply_mcp_plan_void(id, &definition, {}); }

void remove_mcp_server_from_dsh(std::string_view id) { dsh_apply_mcp_plan_void(id, nullptr, {}); }

}  // namespace vellmar::tools
