#include "services/direct/claude_live.h"

#include <filesystem>
#include <utility>

#include "core/paths.h"
#include "formats/json_patch.h"
#include "mode/operation.h"
#include "mode/publish.h"
#include "model/provider.h"
#include "tools/claude/claude_dirs.h"
#include "tools/claude/claude_live_settings.h"
#include "tools/claude/claude_settings_keys.h"

namespace vellmar::services::direct {

namespace sfs = std::filesystem;

ClaudeLiveOutcome claude_apply_provider_live(const database::Database& db, const model::Provider* previous,
                                             const model::Provider& target, std::optional<std::string_view> switch_id) {
  (void)previous;
  namespace cs = tools::claude_settings;
  const cs::ClaudeOwnedSettings owned = cs::strip_claude_routing_settings(target.settings_config_);
  const sfs::path path = tools::get_claude_settings_path();
  const sfs::path dir = paths::app_data_dir();
  const std::string app_id = "claude";

  mode::AppOperationGuard guard = mode::lock_app_operation(app_id);
  const mode::PublishStep publish = mode::publish_step(db, dir, app_id);
  mode::recover_before_write(dir, guard, publish);

  mode::LiveFileEdit edit;
  edit.path_ = path;
  edit.private_ = true;
  edit.edit_ = [owned](const sfs::path& file, const std::optional<std::string>& current) -> std::optional<std::string> {
    formats::JsonDocument doc = current ? formats::parse_json_document(file, *current) : formats::default_json_layout();
    doc.value = cs::merge_claude_owned_settings(doc.value, owned);
    return formats::render_json_document(file, doc);
  };

  mode::PendingTarget pending_target;
  if (switch_id) pending_target.pointer_ = std::string(*switch_id);
  const std::string_view op = switch_id ? "switch" : "apply";
  mode::LiveOperationReport report = mode::execute_live_operation(dir, guard, op, {edit}, pending_target, publish);
  return ClaudeLiveOutcome{std::move(report.written_)};
}

}  // namespace vellmar::services::direct
