#include "services/direct/claude_desktop_live.h"

#include <filesystem>
#include <system_error>

#include "model/provider.h"
#include "mode/publish.h"
#include "tools/claude_desktop/claude_desktop_direct.h"
#include "tools/claude_desktop/claude_desktop_files.h"

namespace vellmar::services::direct {

std::vector<std::string> write_claude_desktop_direct(const database::Database& db, std::string_view op, bool direct,
                                                     const std::optional<json::value>& settings,
                                                     const mode::PendingTarget& commit) {
  std::vector<live::LiveFileEdit> edits;
  if (direct) {
    const tools::ClaudeDesktopPaths paths = tools::claude_desktop_paths();
    std::error_code ec;
    const bool profile_exists =
        std::filesystem::symlink_status(paths.profile_file_, ec).type() != std::filesystem::file_type::not_found && !ec;
    edits = tools::claude_desktop_direct_edits(paths, settings, profile_exists);
  }
  const mode::AppLiveContext context = mode::load_app_live_state(db, "claude-desktop");
  return context.execute(op, edits, commit);
}

std::vector<std::string> claude_desktop_apply_direct_provider(const database::Database& db,
                                                              const model::Provider& provider,
                                                              std::optional<std::string_view> switch_id) {
  const std::optional<json::value> settings = tools::claude_desktop_direct_projection(&provider);
  mode::PendingTarget commit;
  if (switch_id) commit.pointer_ = std::string(*switch_id);
  return write_claude_desktop_direct(db, switch_id ? "switch" : "apply", true, settings, commit);
}

}  // namespace vellmar::services::direct
