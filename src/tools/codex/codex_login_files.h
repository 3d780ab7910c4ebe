// The Codex command line's login files as this program reads them: what kind of login `auth.json` holds,
// the login's identity and its stash keys, the managed-account marker that records which managed OAuth
// account's login `auth.json` holds, and the login stash with the rules that build and change it.
//
// An `auth.json` value is handled as a JSON tree, never through a fixed record, so unknown keys survive.
// Everything here is pure except the path helpers and the two marker/adoption readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace vellmar::tools {

// ---- paths

// `auth.json` in Codex's configuration directory.
std::filesystem::path get_codex_auth_path();
// "codex_managed_oauth_live_auth.json" and "codex-login-stash.json" in the application data directory.
std::filesystem::path codex_managed_marker_path();
std::filesystem::path codex_login_stash_path();
inline constexpr std::string_view CODEX_LOGIN_STASH_FILE = "codex-login-stash.json";

// ---- JSON text

// Pretty JSON, two-space indentation, every object's keys sorted: the form of `auth.json` and of the
// model catalogue this program writes.
std::string canonical_json_text(const json::value& value);

// ---- reading a login

// "sub:" + the trimmed `sub` claim of `/tokens/id_token`: exactly three dot-separated parts of URL-safe
// base64 without padding, a header object with a non-blank `alg`, a payload object with a non-blank `sub`.
// The signature is not checked. None otherwise.
std::optional<std::string> codex_id_token_identity(const json::value& auth);
// The trimmed `/tokens/account_id` of a ChatGPT login whose members are only `tokens`, `auth_mode`
// ("chatgpt"), `last_refresh` and an `OPENAI_API_KEY` that is absent, null or "PROXY_MANAGED", with a
// non-blank access token.
std::optional<std::string> codex_chatgpt_account_id(const json::value& auth);
// The login that `auth_mode` names (or, without it, the first credential found) is present.
bool codex_auth_is_usable_login(const json::value& auth);
// A personal access token, an agent identity, a Bedrock key or a token is present; an API key does not count.
bool codex_auth_has_login(const json::value& auth);
// The trimmed, non-blank `OPENAI_API_KEY`.
std::optional<std::string> codex_auth_openai_api_key(const json::value& auth);
// An API key and no login credential.
bool codex_auth_is_api_key_only(const json::value& auth);
// "{identity}|account:{id}", "{identity}", "account:{id}", "api-key" or "unknown", the first that applies.
std::string codex_chatgpt_login_key(const json::value& auth);
// "api-key:{sha256 of the trimmed key}" for an API-key-only login; the ChatGPT login key for a login with
// credentials; else none.
std::optional<std::string> codex_login_key(const json::value& auth);
// The identity of a login for the official model list: "{account id}|{identity}" with the trimmed
// `/tokens/account_id`; none when either is missing.
std::optional<std::string> codex_official_models_login_identity(const json::value& auth);
// The access token's `exp` claim is an integer at or before `now` (Unix seconds); anything unreadable is not
// expired.
bool codex_access_token_expired(const json::value& auth, std::int64_t now);

// ---- the managed-account marker

struct CodexManagedOAuthLiveAuthMarker {
  std::uint32_t version_ = 3;
  std::string account_id_;
  std::optional<std::string> chatgpt_account_id_;
  std::optional<std::string> user_identity_;
};

// The marker text (pretty JSON, members in field order) for `account_id` and the `auth.json` value written
// for it; none for a blank account id or a value without a ChatGPT account id. Throws AppError Message when
// the value has no identity.
std::optional<std::string> codex_managed_marker_for(std::string_view account_id, const json::value& auth);
// The marker text, as read, matches this account and this login (version 3, same account, same ChatGPT
// account id, same identity). Unparsable text does not match.
bool codex_marker_matches(std::string_view marker_text, const json::value& auth, std::string_view account_id);
// The marker file matches (a missing file does not; an unreadable one is logged and does not).
bool codex_is_managed_oauth_live(const json::value& auth, std::string_view account_id);
// Before writing over an adopted account's live login: `auth.json` must still be that account's login with
// the refresh token that was adopted. Nothing to check without `expected_refresh_token`. Throws AppError.
void codex_check_adopted_live_auth(const std::optional<std::string>& expected_refresh_token,
                                   std::string_view account_id);

// ---- the login stash

struct CodexLoginStash {
  std::map<std::string, json::value> logins_;  // login key -> the whole auth.json value
  std::optional<std::string> last_;
  std::uint32_t version_ = 1;  // 0: a legacy stash with keys of an older kind
  bool current_ = false;       // read in its current form without change (not stored)
};

// Parses a stash file: an object with an optional `logins` object, an optional `last` string and an
// optional non-negative `version` (absent: 0, legacy); unknown members are ignored. Throws the reason as
// std::runtime_error text.
CodexLoginStash parse_codex_login_stash(std::string_view text);
// `logins`, `last` (when set), `version` as pretty JSON.
std::string codex_login_stash_text(const CodexLoginStash& stash);

// A fresh stash (version 1, not current) holding each value with login credentials under its login key.
CodexLoginStash codex_login_stash_seed(const std::vector<json::value>& seed);
// The stash to use after a file was parsed: a non-zero version unchanged and current; a legacy one re-keyed,
// joined with the seed logins of known identities, version 1 and not current.
CodexLoginStash codex_login_stash_merge(const CodexLoginStash& loaded, const std::vector<json::value>& seed,
                                        const std::optional<json::value>& current);

// The stash as a switch reads it: the file's raw text (when it was read) and, for a file that does not
// parse, the reason.
struct CodexLoginStashLoad {
  CodexLoginStash stash_;
  std::optional<std::string> raw_;
  std::optional<std::string> parse_error_;
};

// Reads "codex-login-stash.json" in `app_data_dir`. Missing or unreadable: the seed. Parsed: merged with
// the seed and the current login. Unparsable: logged, an empty current stash of version 0. Never fails.
CodexLoginStashLoad codex_login_stash_load(const std::filesystem::path& app_data_dir,
                                          const std::vector<json::value>& seed,
                                          const std::optional<json::value>& current);

// What a switch asks of the login side.
struct CodexStashAction {
  enum class Kind { KeepOrDrop, Restore, InstallOwn, InstallManaged };
  Kind kind_ = Kind::KeepOrDrop;
  bool flag_ = false;                 // KeepOrDrop: keep the official login; Restore: attach or enter
  std::optional<json::value> value_;  // InstallOwn, InstallManaged
};

struct CodexAuthLeave {};
struct CodexAuthNoLogin {};
using CodexAuthOutcome = std::variant<json::value, CodexAuthLeave, CodexAuthNoLogin>;

struct CodexLoginTransitionInput {
  CodexLoginStash stash_;
  CodexStashAction action_;
  std::vector<std::string> api_keys_;         // the keys this program writes into auth.json
  std::optional<json::value> current_;        // auth.json as read and parsed
  bool managed_ = false;                      // the current login is the plan's managed account's
  std::optional<json::value> installs_;       // the login the write carries for the outgoing provider
  std::int64_t now_ = 0;                      // Unix seconds
};

struct CodexLoginTransition {
  std::optional<CodexLoginStash> stash_;  // none: unchanged, nothing to write
  CodexAuthOutcome auth_;
  bool usable_login_ = false;
};

// Decides what happens to auth.json and to the stash. Never fails.
CodexLoginTransition codex_login_stash_transition(const CodexLoginTransitionInput& input);

}  // namespace vellmar::tools
