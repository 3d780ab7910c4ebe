// Secure storage of the skill-repository access tokens, one per repository host. The token store asks
// this backend to read, write or delete the token of a host whose token lives in secure storage.
//
// Each token is one entry of the platform credential store (platform/credentials.h) with the target name
// "zq-varnel-skill-repo:{host}", the host as user name and the token's UTF-8 bytes as the secret. Target
// names compare without regard to letter case, as the system credential manager that this store stands in
// for does, so two hosts that differ only in case share one entry. Tokens are never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellmar::services::skill {

inline constexpr std::string_view skill_repo_credential_prefix = "zq-varnel-skill-repo";

// What the token store needs of a secure-storage backend. Errors are thrown as they come from the
// storage and carry no token.
class RepoTokenBackend {
 public:
  virtual ~RepoTokenBackend() = default;
  // The token of `host`; none when there is no entry or its secret is empty.
  virtual std::optional<std::string> read_repo_token(std::string_view host) = 0;
  // Creates or replaces the entry of `host`.
  virtual void write_repo_token(std::string_view host, std::string_view token) = 0;
  // Removes the entry of `host`; a missing entry counts as removed.
  virtual void delete_repo_token(std::string_view host) = 0;
};

// The backend over the platform credential store. It keeps no state and may be called from any thread;
// the store's own errors (platform::CredentialError) pass through unchanged.
class CredentialTokenBackend final : public RepoTokenBackend {
 public:
  std::optional<std::string> read_repo_token(std::string_view host) override;
  void write_repo_token(std::string_view host, std::string_view token) override;
  void delete_repo_token(std::string_view host) override;
};

// "zq-varnel-skill-repo:" followed by the host with its letters lower-cased (the case-blind key of the
// entry; the host text itself is kept as the entry's user name).
std::string skill_repo_credential_target(std::string_view host);

}  // namespace vellmar::services::skill
