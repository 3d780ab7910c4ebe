// The official Codex model list of a ChatGPT sign-in: the per-login cache in
// <home>/.vellmar/codex-official-models.json, the conditional request to the ChatGPT backend's Codex
// models endpoint, and the list that ships inside the installed Codex as the fallback.
//
// Everything here blocks (files, network, child processes). The network, the clock, the client version
// and the built-in list are reached through one replaceable holder (`official_models_catalog`), so that
// tests and the Codex writer can put their own in; each operation takes the holder once at its start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/json.h"
#include "services/direct/codex_direct_plan.h"
#include "tools/codex/codex_official_models.h"

namespace vellmar::services::direct {

using tools::BuiltinUnavailableReason;
using tools::CodexModelsEntry;
using tools::FetchOutcome;
using tools::OfficialLogin;
using tools::OfficialUnavailableReason;

// The ChatGPT backend the models endpoint lives on, unless the holder names another.
inline constexpr std::string_view CHATGPT_BACKEND_BASE_URL = "https://chatgpt.com";

struct OfficialModelsCatalog {
  // Scheme, host and port of the ChatGPT backend (no path): the request goes to
  // {base_url}/backend-api/codex/models, and the answer must come from this host.
  std::string base_url{CHATGPT_BACKEND_BASE_URL};
  // The outbound proxy URL configured by the user, if any.
  std::optional<std::string> proxy_url;
  // The installed Codex client version, none when it cannot be told.
  std::function<std::optional<std::string>()> client_version;
  // One request to the endpoint: login, client version, ETag to revalidate. Empty: the real request to
  // `base_url` through `proxy_url`.
  std::function<FetchOutcome(const OfficialLogin&, const std::string&, const std::optional<std::string>&)> fetch;
  // The raw list the installed Codex ships, or why there is none (NoCli or CliFailed).
  std::function<std::variant<json::array, BuiltinUnavailableReason>()> builtin_models;
  // An auth.json value the Codex writer's preview uses when it has none of its own; none by default.
  std::function<std::optional<json::value>()> auth_value_override;
  // The Codex login kept in the system credential store (entry CODEX_KEYRING_ENTRY): a login, no login,
  // or NotRead when the store cannot be read.
  std::function<CodexKeyringLogin()> keyring_login;
  // Whole seconds since the Unix epoch.
  std::function<std::uint64_t()> now_secs;
};

// The credential-store entry that holds Codex's login when it keeps it out of auth.json.
inline constexpr std::string_view CODEX_KEYRING_ENTRY = "Codex Auth";

// The current holder (created with the defaults on first use) and its replacement; tests put their own in.
std::shared_ptr<const OfficialModelsCatalog> official_models_catalog();
void set_official_models_catalog(std::shared_ptr<const OfficialModelsCatalog> catalog);
// A holder with the default members.
OfficialModelsCatalog default_official_models_catalog();

// ---- the request

// GET {base_url}/backend-api/codex/models?client_version=... with the bearer token, the account header,
// Accept JSON and If-None-Match for an ETag, in at most 10 s, on a thread of its own. Never throws: every
// failure is the Failed outcome with its text. The token is never sent over plain HTTP except to a
// loopback host, no redirect is followed (one to another host fails "被重定向到 {url}"), and the body is
// read to at most 16 MiB + 1 byte. `limit` is the whole request's time limit.
inline constexpr std::chrono::milliseconds CODEX_MODELS_REQUEST_LIMIT{10'000};
FetchOutcome fetch_codex_official_models(const std::string& base_url, const std::optional<std::string>& proxy_url,
                                         const OfficialLogin& login, const std::string& client_version,
                                         const std::optional<std::string>& etag,
                                         std::chrono::milliseconds limit = CODEX_MODELS_REQUEST_LIMIT);

// ---- the cache

tools::CodexModelsCache load_codex_official_models_cache();
// The entry of `key`, only when its client version equals `client_version` byte for byte.
std::optional<CodexModelsEntry> codex_official_models_for(const std::string& key, const std::string& client_version);
// Replaces the entry of `key` under the cache lock; a failed write is only logged.
void store_codex_official_models_entry(const std::string& key, const CodexModelsEntry& entry);

// ---- resolution

struct ResolvedModelList {
  enum class Kind { Official, Builtin, Unavailable };
  Kind kind = Kind::Unavailable;
  std::string login_key;  // Official only
  json::array models;     // validated; empty when Unavailable
};

// Source code of the last resolution (7 before the first) and its official reason code.
struct ModelListStatus {
  std::uint8_t source = 7;
  std::uint8_t official_reason = 0;
};
ModelListStatus last_model_list_status();

// The list Codex gets for a login (or for the reason there is none): the cached list for the login and
// the installed client version, else a fresh fetch (stored when valid), else the built-in list. A stale
// cached list is used as it is and refreshed on a background thread. Records the outcome for
// last_model_list_status(). Never throws.
ResolvedModelList resolve_codex_model_list(const std::variant<OfficialLogin, OfficialUnavailableReason>& login);

// Revalidates the cached list of a login (If-None-Match with the stored ETag). Answers whether the list
// changed, or the failure text.
std::variant<bool, std::string> refresh_codex_official_models(const OfficialLogin& login, const std::string& client_version);

// The "rewrite the Codex client files" flag: raised when the official list changed.
bool codex_clients_rewrite_pending();
// Swaps the flag to false; answers whether it was set.
bool take_codex_clients_rewrite_pending();
void set_codex_clients_rewrite_pending();

// The Codex client-file rewrite run after the list changed (installed by the Codex writer; none until
// then, and the flag stays set). It throws AppError on failure.
void set_codex_clients_rewriter(std::function<void()> rewriter);
// Takes the flag and, when it was set, runs the rewriter; a failure sets the flag again and is logged.
void refresh_codex_clients_after_models_update();

// Codex's own model list for the model catalogue: read through the holder and validated, kept for the
// process once read (per holder); the classic template alone stands in, unkept, when it cannot be read.
json::array codex_builtin_models();

// The Codex login in the system credential store, through the holder.
CodexKeyringLogin read_codex_keyring_login();

// The login Codex will use, by where config.toml says it keeps credentials: auth.json ("file" or no key),
// the credential store ("keyring"), the credential store and else auth.json ("auto"), none otherwise;
// without one, the holder's override. Why there is none is the reason.
std::variant<OfficialLogin, OfficialUnavailableReason> predict_codex_official_login();

// One pass of the periodic check: refreshes the cached list of the predicted login when it is missing or
// stale, raises the rewrite flag when an earlier fallback can now be replaced, then runs the client-file
// rewrite. Never throws.
void run_codex_official_models_pass();

}  // namespace vellmar::services::direct
