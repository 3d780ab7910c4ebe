#include "services/direct/claude_live.h"

#include <filesystem>
#include <utility>

#include "formats/json_patch.h"
#include "core/paths.h"
#include "mode/operation.h"
#include "mode/publish.h"
#include "services/direct/claude_tombstones.h"
#include "services/direct/direct_write.h"
#include "tools/claude/claude_patch_plans.h"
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
  live::LiveFileEdit edit;
  edit.path_ = path;
  edit.private_ = true;
  edit.edit_ = [owned](const sfs::path& file, const std::optional<std::string>& current) -> std::optional<std::string> {
    formats::JsonDocument doc = current ? formats::parse_json_document(file, *current) : formats::default_json_layout();
    doc.value = cs::merge_claude_owned_settings(doc.value, owned);
    return formats::render_json_document(file, doc);
  };
  return ClaudeLiveOutcome{run_direct_live_write(db, "claude", {edit}, switch_id)};
}

std::vector<std::string> switch_claude_direct(const database::Database& db, std::string_view op,
                                              std::optional<formats::JsonPatch> patch, const mode::PendingTarget& commit) {
  if (patch && op != "detach") tools::claude_settings::add_claude_tombstone_selector(*patch);
  const mode::AppLiveContext context = mode::load_app_live_state(db, "claude");

  // Listed before the write, so that the names are on disk if the program stops half-way.
  const std::optional<std::vector<std::string>> names =
      record_claude_tombstones(context.live_dir_, patch ? &*patch : nullptr);
  std::vector<live::LiveFileEdit> edits;
  if (patch) {
    live::LiveFileEdit edit;
    edit.path_ = tools::get_claude_settings_path();
    edit.private_ = true;
    edit.edit_ = [p = *patch](const sfs::path& file, const std::optional<std::string>& current) -> std::optional<std::string> {
      return formats::patch_json_text(p, file, current);
    };
    edits.push_back(std::move(edit));
  }
  std::vector<std::string> written;
  try {
    written = context.execute(op, edits, commit);
  } catch (...) {
    finish_claude_direct_write(patch.has_value(), false, false, names);
    throw;
  }
  finish_claude_direct_write(patch.has_value(), true, !written.empty(), names);
  return written;
}

}  // namespace vellmar::services::direct
