#include "services/direct/grokbuild_live.h"

#include <filesystem>
#include <utility>

#include "core/paths.h"
#include "mode/publish.h"
#include "model/provider.h"
#include "tools/grokbuild/grokbuild_dirs.h"

namespace vellmar::services::direct {

namespace sfs = std::filesystem;

std::vector<std::string> grokbuild_owned_model_names(const model::Provider* previous) {
  std::optional<std::vector<std::string>> recorded;
  if (std::optional<mode::Written> written = mode::read_written_record(paths::app_data_dir(), "grokbuild")) {
    if (!written->tables_.empty()) recorded = written->tables_;
  }
  return tools::grokbuild_known_model_names(recorded, previous);
}

GrokBuildLiveOutcome switch_grok_direct_login(const database::Database& db, std::string_view op,
                                              const model::Provider* previous,
                                              const std::optional<tools::GrokBuildProjection>& settings,
                                              mode::PendingTarget commit,
                                              const std::optional<formats::TomlEditorDiff>& config_edits,
                                              const std::optional<PreparedGrokLogin>& login) {
  const mode::AppLiveContext context = mode::load_app_live_state(db, "grokbuild");

  std::optional<tools::GrokBuildLivePlan> plan;
  if (settings) {
    mode::Written written = mode::read_written_record(context.live_dir_, "grokbuild").value_or(mode::Written{});
    written.tables_ = tools::grokbuild_projection_names(*settings);
    commit.written_ = std::move(written);
    plan = tools::grokbuild_live_plan(*settings, grokbuild_owned_model_names(previous), tools::grokbuild_proxy_placeholder);
  }
  std::optional<formats::TomlEditorDiff> edits;
  if (config_edits && !config_edits->changes.empty()) edits = config_edits;

  std::vector<live::LiveFileEdit> files;
  if (plan || edits) {
    live::LiveFileEdit config;
    config.path_ = tools::get_grokbuild_config_dir() / "config.toml";
    config.private_ = true;
    config.edit_ = [plan, edits](const sfs::path& file, const std::optional<std::string>& current) -> std::optional<std::string> {
      return tools::grokbuild_config_text_edit(plan, edits, file, current);
    };
    files.push_back(std::move(config));
  }
  if (login && login->auth_) {
    live::LiveFileEdit auth;
    auth.path_ = grok_auth_json_path();
    auth.private_ = true;
    auth.edit_ = [change = *login->auth_](const sfs::path& file, const std::optional<std::string>& current) {
      return tools::render_grok_auth_json(change, file, current);
    };
    files.push_back(std::move(auth));
  }
  if (login && login->stash_) {
    live::LiveFileEdit stash;
    stash.path_ = grok_login_stash_path();
    stash.private_ = true;
    stash.edit_ = [bytes = login->stash_->bytes_](const sfs::path&, const std::optional<std::string>&) { return bytes; };
    files.push_back(std::move(stash));
  }
  return GrokBuildLiveOutcome{context.execute(op, files, commit)};
}

GrokBuildLiveOutcome grokbuild_apply_provider_live(const database::Database& db, const model::Provider* previous,
                                                   const model::Provider& target,
                                                   std::optional<std::string_view> switch_id,
                                                   const std::optional<PreparedGrokLogin>& login,
                                                   const std::optional<formats::TomlEditorDiff>& config_edits) {
  tools::GrokBuildProjection projection = tools::write_grokbuild_live_config(target.settings_config_, target.is_official());
  mode::PendingTarget commit;
  if (switch_id) commit.pointer_ = std::string(*switch_id);
  return switch_grok_direct_login(db, switch_id ? "switch" : "apply", previous, std::move(projection), std::move(commit),
                                  config_edits, login);
}

GrokBuildLiveOutcome grokbuild_apply_config_edits(const database::Database& db, const formats::TomlEditorDiff& edits) {
  if (edits.changes.empty()) return {};
  return switch_grok_direct_login(db, "apply", nullptr, std::nullopt, mode::PendingTarget{}, edits, std::nullopt);
}

}  // namespace vellmar::services::direct
