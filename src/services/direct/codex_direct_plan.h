// What a Codex direct write needs before it can be computed, and may be slow to get: the managed OAuth
// account's fresh login and the adoption of the live credentials of the account the outgoing provider is
// bound to. Also the records every step of a Codex write shares: the write target and the plan.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "model/provider.h"

namespace vellmar::services::direct {

// What adopting Codex's live credentials gave: the refresh token the account now holds (the switch checks
// that `auth.json` still carries it) and whether credentials were taken over at all.
struct CodexAdoption {
  bool adopted_ = false;
  std::optional<std::string> refresh_token_;
};

// The part of the Codex OAuth account manager a Codex write uses. Both calls may block.
class CodexOAuthAccounts {
 public:
  virtual ~CodexOAuthAccounts() = default;
  // The account's fresh `auth.json` value, refreshing its token when needed. Throws AppError.
  virtual json::value fetch_managed_codex_login(const std::string& account_id) = 0;
  // Takes Codex's live credentials of the account into the account store. Throws AppError.
  virtual CodexAdoption adopt_codex_live_credentials(const std::string& account_id) = 0;
};

// A stack member whose models are published to Codex under ids that carry its key.
struct CodexStackMember {
  model::Provider provider_;
  std::string key_;
};

// Where Codex is pointed: straight at `provider`, or (with `proxy_url_`) at the local proxy with `provider`
// behind it and the stack members whose models are published.
struct CodexWriteTarget {
  std::optional<model::Provider> provider_;
  std::optional<std::string> proxy_url_;  // routed: the proxy's "/v1" URL for Codex
  std::vector<CodexStackMember> stack_members_;

  bool routed() const { return proxy_url_.has_value(); }
};

// The official model list a write must match.
struct CodexOfficialModels {
  enum class Kind { NotRequested, Unavailable, WithoutLogin, ForLogin };
  Kind kind_ = Kind::NotRequested;
  std::optional<std::string> identity_;  // ForLogin
  std::vector<json::value> models_;      // WithoutLogin, ForLogin
};

// The Codex login held in the system keyring, as the official-models code read it.
struct CodexKeyringLogin {
  enum class Kind { NotRead, NoLogin, Login };
  Kind kind_ = Kind::NotRead;
  json::value login_;  // Login
};

struct CodexManagedLogin {
  std::string account_id_;
  json::value login_;
};

struct CodexAdoptedLogin {
  std::string account_id_;
  CodexAdoption result_;
};

struct CodexDirectPlan {
  std::optional<CodexManagedLogin> managed_;
  std::optional<CodexAdoptedLogin> adopted_;
  CodexOfficialModels official_models_;
  CodexKeyringLogin keyring_;
};

// The Codex OAuth account a provider is bound to (trimmed, non-empty).
std::optional<std::string> bound_codex_account_id(const model::Provider& provider);

// Fetches the fresh login of the account the target's provider is bound to (when it is official or runs
// on the official login), and adopts the live credentials of the outgoing provider's bound account when that
// is another account. Each manager call runs on a thread of its own, joined at once. Throws the manager's
// AppError; a crash of a thread is AppError Message "Codex OAuth token 获取线程异常退出" or
// "Codex OAuth live 凭据采纳线程异常退出".
CodexDirectPlan codex_direct_plan_for_provider(CodexOAuthAccounts& accounts, const model::Provider* outgoing,
                                               const CodexWriteTarget& target);

}  // namespace vellmar::services::direct
