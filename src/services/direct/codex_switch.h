// The last step of a Codex direct write: reads Codex's live files again, decides what happens to its
// login (stash it, restore it, install another), re-checks what may have changed since the plan, and hands
// `auth.json`, `config.toml`, the model catalogue, the managed-account marker and the login stash to one
// journaled live operation of "codex". Nothing is written before that operation; every refusal leaves all
// files as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "mode/state.h"
#include "services/direct/codex_direct_plan.h"
#include "services/direct/codex_direct_write.h"
#include "tools/codex/codex_login_files.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::services::direct {

// Where Codex keeps its login: the top-level `cli_auth_credentials_store` of config.toml.
enum class CodexCredentialsStore { File, Keyring, Auto, Ephemeral, Unknown };
// File when the key is absent, not a string or "file"; Unknown for any other string or an unparsable text.
CodexCredentialsStore codex_credentials_store(std::string_view config_text);

// The official-models code as the Codex write sees it: reads the login held in the system keyring.
class CodexOfficialModelsSource {
 public:
  virtual ~CodexOfficialModelsSource() = default;
  virtual CodexKeyringLogin read_codex_keyring_login() = 0;
};

// The content an editor save puts into config.toml before the computed projection: gets the file's path
// and its content and gives the text the projection is applied to.
using CodexConfigHook =
    std::function<std::optional<std::string>(const std::filesystem::path&, const std::optional<std::string>&)>;

// The login side of a switch, computed from the live files without writing.
struct CodexLoginSide {
  std::optional<json::value> current_;          // auth.json as read and parsed
  bool auth_unreadable_ = false;                // an I/O error: auth.json is neither written nor deleted
  std::optional<std::string> auth_raw_;         // the bytes read
  bool managed_ = false;
  tools::CodexLoginStashLoad stash_;
  tools::CodexLoginTransition transition_;
  std::string config_text_;
  CodexCredentialsStore store_ = CodexCredentialsStore::File;
};

// Steps shared by the switch and the preview: reads auth.json (`warn_unreadable`: log an I/O error), the
// stash and config.toml and runs the login transition for `op` at `now` (Unix seconds).
CodexLoginSide codex_login_side(std::string_view op, const CodexDirectWrite& write, const CodexDirectPlan& plan,
                                const CodexWriteSettings& settings, std::int64_t now, bool warn_unreadable);

// The login Codex will use after the switch, by the credentials store; none when it cannot be told.
std::optional<json::value> codex_login_after_switch(const CodexLoginSide& side, const CodexKeyringLogin& keyring);

// Runs the switch as operation `op` ("switch", "apply", "attach", "enter", "detach") with `commit` as the
// operation's commit record. Answers the files written, in order. Throws AppError: the live state's,
// the adopted-login checks', "codex.official_models_login_changed", "codex.login_stash_unreadable", the
// marker's, and the live operation's (a conflict naming `auth.json`, the marker or the stash when one
// changed on disk after it was read here).
std::vector<std::string> switch_codex_direct(const database::Database& db, std::string_view op,
                                             const CodexDirectWrite& write, const CodexDirectPlan& plan,
                                             const mode::PendingTarget& commit, const CodexWriteSettings& settings,
                                             const CodexConfigHook& hook = {});

// The three steps for one provider: plan, write and switch, as operation "switch" with `switch_id` (which
// becomes current on publishing) or "apply" without one. Without `accounts` a provider that needs the
// Codex OAuth account manager fails with AppError Message "Codex OAuth 账号管理不可用，无法写入绑定账号的供应商".
// Throws AppError.
std::vector<std::string> codex_apply_provider_live(const database::Database& db, CodexOAuthAccounts* accounts,
                                                   const model::Provider* outgoing, const model::Provider& target,
                                                   std::optional<std::string_view> switch_id);

// The Codex step of saving an edited provider. With `edited`: plan, write and switch it with the editor's
// content first in config.toml, as "switch" (the edited provider becoming current) when `switches`, else
// "apply". Without a provider but with `hook`: one "apply" operation on config.toml whose content is the
// hook alone. Without either: nothing. Throws AppError.
void apply_codex_edit(const database::Database& db, CodexOAuthAccounts& accounts, const CodexConfigHook& hook,
                      const model::Provider* edited, const model::Provider* outgoing, bool switches);

// The official-models code's reader of the credential store (read_codex_keyring_login).
CodexOfficialModelsSource& codex_official_models_source();

// The login Codex will use after writing `target` as a "switch", as the switch would decide it; the
// keyring login is read through `official_models` when the plan has not read it. Writes nothing. Throws
// only when the write cannot be computed.
std::optional<json::value> codex_direct_login_preview(const database::Database& db, const model::Provider* outgoing,
                                                      const CodexWriteTarget& target, const CodexDirectPlan& plan,
                                                      const CodexWriteSettings& settings,
                                                      CodexOfficialModelsSource& official_models);

// Fills the plan's official model list for a routed write whose route provider runs on the official login
// and has stack members (otherwise it stays not requested): reads the keyring login into the plan for the
// "keyring" and "auto" stores, previews the login Codex will use, loads the official list for it on a
// worker thread and, after a load, reads the keyring login again. Writes nothing but the model cache.
// Throws AppError: the preview's, or "后台线程异常退出: {}" when the load crashed.
void codex_prepare_official_models(const database::Database& db, const model::Provider* outgoing,
                                   const CodexWriteTarget& target, CodexDirectPlan& plan,
                                   const CodexWriteSettings& settings, CodexOfficialModelsSource& official_models);

// The local proxy's "/v1" URL for Codex, from the configured listen address (or the client host setting)
// and port.
std::string local_proxy_v1_url(const database::Database& db);

// Writes Codex's files again for its current route once the official model list changed: only while Codex
// is routed through the proxy with stack members (the writes that publish the official list), as operation
// "attach" with the route provider as both target and outgoing provider. Nothing otherwise. Throws
// AppError (the write's, or the members' resolution's text).
void rewrite_codex_clients(const database::Database& db);

// The login identity Codex will use after writing `target` as a "switch" (for the official model list);
// writes nothing. Throws only when the write cannot be computed.
std::optional<std::string> codex_direct_preview(const database::Database& db, const model::Provider* outgoing,
                                                const CodexWriteTarget& target, const CodexDirectPlan& plan,
                                                const CodexWriteSettings& settings,
                                                CodexOfficialModelsSource& official_models);

}  // namespace vellmar::services::direct
