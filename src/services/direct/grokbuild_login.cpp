#include "services/direct/grokbuild_login.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <exception>
#include <thread>
#include <utility>

#include "core/error.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "core/text.h"
#include "formats/live_patch_error.h"
#include "model/provider.h"
#include "tools/grokbuild/grokbuild_dirs.h"

namespace vellmar::services::direct {

namespace {

// Runs the manager on its own thread and waits for it: the blocking caller never waits on the manager's
// runtime itself. A worker that ends without an answer becomes "Grok 登录准备线程异常退出".
std::optional<tools::GrokLoginCredentials> grok_login_worker(std::shared_ptr<XaiLoginManager> manager,
                                                             std::optional<tools::GrokLoginIdentity> current,
                                                             std::optional<std::string> target) {
  std::optional<tools::GrokLoginCredentials> answer;
  std::optional<AppError> failure;
  bool crashed = false;
  std::thread worker([&, manager = std::move(manager), current = std::move(current), target = std::move(target)] {
    try {
      answer = manager->switch_grok_login(current, target);
    } catch (const AppError& e) {
      failure = e;
    } catch (...) {
      crashed = true;
    }
  });
  worker.join();
  if (failure) throw *failure;
  if (crashed) throw AppError::message("Grok 登录准备线程异常退出");
  return answer;
}

std::optional<PreparedGrokLogin> prepare_grok_restore(const std::shared_ptr<XaiLoginManager>& manager) {
  std::optional<tools::GrokLoginStash> stash = load_grok_login_stash();
  if (!stash) return std::nullopt;
  const GrokLoginSnapshot snapshot = read_grok_login_snapshot();

  PreparedGrokLogin prepared;
  prepared.stash_ = GrokStashEdit{std::nullopt};
  if (stash->user_id_ && snapshot.identity_ && *stash->user_id_ == snapshot.identity_->user_id_) return prepared;

  std::optional<tools::GrokLoginCredentials> credentials = grok_login_worker(manager, snapshot.identity_, stash->user_id_);
  prepared.auth_ = tools::GrokAuthEdit{snapshot.identity_, tools::grok_login_restore_plan(*stash, credentials)};
  return prepared;
}

}  // namespace

std::filesystem::path grok_auth_json_path() { return tools::get_grokbuild_config_dir() / "auth.json"; }

std::filesystem::path grok_login_stash_path() { return paths::app_data_dir() / "grok-login-stash.json"; }

GrokLoginSnapshot read_grok_login_snapshot() {
  const std::filesystem::path path = grok_auth_json_path();
  const std::optional<std::string> text = fs::read_file_if_exists(path);
  GrokLoginSnapshot snapshot;
  try {
    snapshot.entry_ = tools::grok_login_entry(path, text);
  } catch (const formats::LivePatchError& e) {
    throw e.into_app_error();
  }
  snapshot.identity_ = tools::grok_login_identity(snapshot.entry_);
  snapshot.file_existed_ = text.has_value();
  return snapshot;
}

std::optional<tools::GrokLoginStash> load_grok_login_stash() {
  const std::filesystem::path path = grok_login_stash_path();
  std::optional<std::string> text;
  try {
    text = fs::read_file_if_exists(path);
  } catch (const AppError& e) {
    throw AppError::message(e.display());
  }
  if (!text) return std::nullopt;
  return tools::parse_grok_login_stash(path, *text);
}

std::optional<std::string> bound_xai_account_id(const model::Provider& provider) {
  if (!provider.is_official() || !provider.meta_) return std::nullopt;
  std::optional<std::string> id = provider.meta_->bound_account_id("xai_oauth");
  if (!id) return std::nullopt;
  std::string_view trimmed = text::trim(*id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<PreparedGrokLogin> prepare_grok_login(const std::shared_ptr<XaiLoginManager>& manager,
                                                    const model::Provider& target) {
  if (!target.is_official()) return std::nullopt;
  const std::optional<std::string> bound = bound_xai_account_id(target);

  if (!bound) {
    try {
      return prepare_grok_restore(manager);
    } catch (const AppError& e) {
      spdlog::warn("还原 Grok CLI 原来的登录失败，登录保持现状: {}", e.display());
      return std::nullopt;
    }
  }

  const GrokLoginSnapshot snapshot = read_grok_login_snapshot();
  if (snapshot.identity_ && snapshot.identity_->user_id_ == *bound) return std::nullopt;

  PreparedGrokLogin prepared;
  if (!load_grok_login_stash()) {
    prepared.stash_ =
        GrokStashEdit{tools::render_grok_login_stash(tools::build_grok_login_stash(snapshot.entry_, snapshot.file_existed_))};
  }
  std::optional<tools::GrokLoginCredentials> credentials = grok_login_worker(manager, snapshot.identity_, bound);
  if (!credentials) return std::nullopt;
  prepared.auth_ = tools::GrokAuthEdit{snapshot.identity_, tools::GrokPutEntry{std::nullopt, std::move(*credentials)}};
  return prepared;
}

}  // namespace vellmar::services::direct
