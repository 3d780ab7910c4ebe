// Which Claude Code account a sign-in belongs to, where a managed account's sign-in lives (the default
// location under the home directory or a snapshot directory under the account root), and whether the
// login can be switched at all.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/json.h"

namespace vellmar::accounts::claude_account {

// The profile of a signed-in account, from the "oauthAccount" object of Claude Code's global
// configuration. `key` is the trimmed account UUID, ":", and the trimmed organization UUID (empty when
// there is none); two profiles are the same account exactly when their keys are equal.
struct ClaudeIdentity {
  std::string key;
  std::optional<std::string> email;
  std::optional<std::string> organization_name;
  bool operator==(const ClaudeIdentity&) const = default;
};

std::optional<ClaudeIdentity> claude_identity_from_config(const json::value& config);
// The credentials' "claudeAiOauth" is an object whose "refreshToken" is a non-empty string.
bool has_claude_refresh_token(const json::value& credentials);

// Claude Code's global configuration for a home directory: ".config.json" in its configuration
// directory when that file exists, else ".claude.json" in the home directory.
std::filesystem::path claude_global_config_path(const std::filesystem::path& home);
// The account key signed in at the home directory's default location; none when unreadable or absent.
std::optional<std::string> read_claude_login_snapshot(const std::filesystem::path& home);

// The owner of a sign-in: none (and no error) without credentials or a refresh token; AppError
// "claude.snapshot.owner_unknown" when the profile is missing or its organization differs from the
// credentials' own.
std::optional<ClaudeIdentity> identify_claude_snapshot_owner(const std::optional<json::value>& credentials,
                                                             const std::optional<json::value>& config);

struct ClaudeLocationDefault {
  std::filesystem::path home;
};
struct ClaudeLocationSnapshot {
  std::filesystem::path dir;
};
struct ClaudeLocationNotFound {};
using ClaudeAccountLocation = std::variant<ClaudeLocationDefault, ClaudeLocationSnapshot, ClaudeLocationNotFound>;

// The sign-in stores of the account service that the location needs.
struct ClaudeSignInStores {
  // The credentials document of the default location's sign-in; none when absent. Throws AppError when it
  // cannot be read.
  std::function<std::optional<json::value>(const std::filesystem::path& home)> read_default_credentials;
  // The account's snapshot directory under the account root, or none.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path& root, const std::string& account)>
      find_snapshot;
};

// Default when the account is the one signed in at the default location now (its owner confirmed), else
// its snapshot directory, else NotFound. Never fails.
ClaudeAccountLocation locate_claude_account(const std::filesystem::path& account_root, const std::string& account_id,
                                            const ClaudeSignInStores& stores);

struct ClaudeLoginSwitchStatus {
  bool active = true;
  std::optional<std::string> blocked;  // "wsl" or "overrideDir"
  std::optional<std::string> live;
};
// "wsl" when the Claude Code directory override is on a WSL share, "overrideDir" for any other override.
std::optional<std::string> claude_switch_block_reason();
ClaudeLoginSwitchStatus claude_login_switch_status();
// {"active":…,"blocked":…,"live":…}, every key written.
json::value to_json(const ClaudeLoginSwitchStatus& status);

}  // namespace vellmar::accounts::claude_account
