#include "services/direct/claude_live.h"

#include <filesystem>
#include <utility>

#include "formats/json_patch.h"
#include "services/direct/direct_write.h"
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

}  // namespace vellmar::services::direct
