#include "services/direct/grokbuild_live.h"

#include <filesystem>
#include <utility>

#include "services/direct/direct_write.h"
#include "model/provider.h"
#include "tools/grokbuild/grokbuild_dirs.h"
#include "tools/grokbuild/grokbuild_live.h"

namespace vellmar::services::direct {

namespace sfs = std::filesystem;

GrokBuildLiveOutcome grokbuild_apply_provider_live(const database::Database& db, const model::Provider* previous,
                                                   const model::Provider& target,
                                                   std::optional<std::string_view> switch_id) {
  const tools::GrokBuildProjection projection =
      tools::write_grokbuild_live_config(target.settings_config_, target.is_official());
  const tools::GrokBuildLivePlan plan = tools::grokbuild_live_plan(
      projection, tools::grokbuild_known_model_names(std::nullopt, previous), tools::grokbuild_proxy_placeholder);

  const sfs::path path = tools::get_grokbuild_config_dir() / "config.toml";
  live::LiveFileEdit edit;
  edit.path_ = path;
  edit.private_ = true;
  edit.edit_ = [plan](const sfs::path& file, const std::optional<std::string>& current) -> std::optional<std::string> {
    return tools::grokbuild_live_text_edit(plan, file, current);
  };
  return GrokBuildLiveOutcome{run_direct_live_write(db, "grokbuild", {edit}, switch_id)};
}

}  // namespace vellmar::services::direct
