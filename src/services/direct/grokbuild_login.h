// Handing Grok Build's own sign-in over to the xAI account a provider is bound to, and back to the sign-in
// the tool had before. Preparing decides, before anything is written, what happens to `auth.json` and to
// the login stash and gets fresh credentials from the auth centre; the Grok Build switch
// (grokbuild_live.h) then writes both files in the same journaled operation as config.toml.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tools/grokbuild/grokbuild_login.h"

namespace vellmar::model {
struct Provider;
}

namespace vellmar::services::direct {

// The part of the auth centre's xAI account manager the switch uses.
class XaiLoginManager {
 public:
  virtual ~XaiLoginManager() = default;
  // Makes sure `current` (Grok Build's sign-in now) is known to the auth centre, then gets fresh
  // credentials for `target_user_id`; none when nothing can or need be prepared. Throws AppError
  // ("grokbuild.login.absorb_failed", ".account_unavailable", ".refresh_unavailable").
  virtual std::optional<tools::GrokLoginCredentials> switch_grok_login(
      const std::optional<tools::GrokLoginIdentity>& current, const std::optional<std::string>& target_user_id) = 0;
};

// Grok Build's `auth.json` and the stash file in the application data directory.
std::filesystem::path grok_auth_json_path();
std::filesystem::path grok_login_stash_path();

// The state of `auth.json` at one moment.
struct GrokLoginSnapshot {
  std::optional<json::object> entry_;
  std::optional<tools::GrokLoginIdentity> identity_;
  bool file_existed_ = false;
};

// Throws AppError (the live-patch error of a read or parse failure).
GrokLoginSnapshot read_grok_login_snapshot();

// The stash, none when there is no file. Throws AppError Message with the read error's text, or
// "Grok 登录暂存 {} 无法解析: {}".
std::optional<tools::GrokLoginStash> load_grok_login_stash();

// The stash file's new bytes, or none to delete it.
struct GrokStashEdit {
  std::optional<std::string> bytes_;
};

struct PreparedGrokLogin {
  std::optional<tools::GrokAuthEdit> auth_;
  std::optional<GrokStashEdit> stash_;
};

// The xAI account bound to an official provider (trimmed, non-empty), else none.
std::optional<std::string> bound_xai_account_id(const model::Provider& provider);

// What switching to `target` does to Grok Build's sign-in; none when nothing is to be done (a provider
// that is not official, the bound account already signed in, no credentials to write, nothing stashed).
// Bound: the tool's sign-in is stashed (unless a stash already holds the earlier one) and replaced by the
// account's; any failure is thrown as AppError before anything is written. Not bound: the stashed sign-in
// is put back and the stash deleted; a failure there only logs a warning and leaves both files as they
// are. Blocks until the manager has answered on a worker thread.
std::optional<PreparedGrokLogin> prepare_grok_login(const std::shared_ptr<XaiLoginManager>& manager,
                                                    const model::Provider& target);

}  // namespace vellmar::services::direct
