#include "services/direct/grokbuild_live.h"

#include <filesystem>
#include <utility>

#include "core/paths.h"
#include "mode/operation.h"
#include "mode/publish.h"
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
  const sfs::path dir = paths::app_data_dir();
  const std::string app_id = "grokbuild";

  mode::AppOperationGuard guard = mode::lock_app_operation(app_id);
  const mode::PublishStep publish = mode::publish_step(db, dir, app_id);
  mode::recover_before_write(dir, guard, publish);

  mode::LiveFileEdit edit;
  edit.path_ = path;
  edit.private_ = true;
  edit.edit_ = [plan](const sfs::path& file, const std::optional<std::string>& current) -> std::optional<std::string> {
    return tools::grokbuild_live_text_edit(plan, file, current);
  };

  mode::PendingTarget pending_target;
  if (switch_id) pending_target.pointer_ = std::string(*switch_id);
  const std::string_view op = switch_id ? "switch" : "apply";
  mode::LiveOperationReport report = mode::execute_live_operation(dir, guard, op, {edit}, pending_target, publish);
  return GrokBuildLiveOutcome{std::move(report.written_)};
}

}  // namespace vellmar::services::direct
