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
                                                   std::optional<std::string_view> switch_id,
                                                   const std::optional<PreparedGrokLogin>& login) {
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
  std::vector<live::LiveFileEdit> edits{edit};

  if (login && login->auth_) {
    live::LiveFileEdit auth;
    auth.path_ = grok_auth_json_path();
    auth.private_ = true;
    auth.edit_ = [change = *login->auth_](const sfs::path& file, const std::optional<std::string>& current) {
      return tools::render_grok_auth_json(change, file, current);
    };
    edits.push_back(std::move(auth));
  }
  if (login && login->stash_) {
    live::LiveFileEdit stash;
    stash.path_ = grok_login_stash_path();
    stash.private_ = true;
    stash.edit_ = [bytes = login->stash_->bytes_](const sfs::path&, const std::optional<std::string>&) { return bytes; };
    edits.push_back(std::move(stash));
  }
  return GrokBuildLiveOutcome{run_direct_live_write(db, "grokbuild", edits, switch_id)};
}

}  // namespace vellmar::services::direct
