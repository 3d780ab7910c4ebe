// Making an official Claude card current also makes the managed Claude account it is bound to Claude Code's
// default sign-in (the login in `<home>/.claude`). The login is switched before the card's settings are
// written and switched back when that write fails, unless the write was already published and so will be
// rolled forward; a sequence cut short is finished or undone at the next start.
//
// The account moves themselves (parking the previous login, the switch journal, Claude Code's lock files)
// belong to the Claude account layer, reached through ClaudeAccountSwitcher. This file owns the sequence
// around the settings write and the default credentials file `.credentials.json`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "formats/json_patch.h"
#include "mode/state.h"

namespace vellmar::database {
class Database;
}
namespace vellmar::model {
struct Provider;
}

namespace vellmar::services::direct {

// ---- the Claude account layer, as the login switch uses it ----

enum class ClaudeAccountSwitchMode {
  Normal,   // make the account the default login
  Refresh,  // install the account's fresh login only when it already is the default login
};

// What a switch of the default login did.
struct ClaudeAccountSwitchOutcome {
  enum class Kind {
    AlreadyDefault,  // the account was the default login already: nothing moved
    FromEmpty,       // the default slot held no login; the account's login was moved in
    Parked,          // the default slot held another login, parked in `parked_dir_` (an account's or a stash)
    NotInstalled,    // refresh mode: the account is not the default login, nothing moved
  };
  Kind kind_ = Kind::AlreadyDefault;
  std::string parked_owner_;
  std::filesystem::path parked_dir_;
};

// The record of a login switch in progress, kept by the account layer until the switch is final.
struct ClaudeSwitchJournal {
  bool done_ = false;  // the login moves themselves are complete
  std::string target_account_;
  std::filesystem::path target_dir_;
  std::optional<std::string> previous_account_;
};

class ClaudeAccountSwitcher {
 public:
  virtual ~ClaudeAccountSwitcher() = default;
  // Switches the default login to `account_id`, whose login lives in `dir`. Throws AppError (the account
  // layer's keys, for example "claude.snapshot.target_mismatch").
  virtual ClaudeAccountSwitchOutcome switch_account(const std::string& account_id, const std::filesystem::path& dir,
                                                    ClaudeAccountSwitchMode mode) = 0;
  // Brings the shared part of Claude Code's configuration into the account's directory. Throws AppError.
  virtual void sync_shared_layer(const std::filesystem::path& dir) = 0;
  // Finishes or undoes the moves of an interrupted switch. Throws AppError.
  virtual void recover_switch() = 0;
  // Throws AppError.
  virtual std::optional<ClaudeSwitchJournal> read_switch_journal() = 0;
  // Throws AppError.
  virtual void clear_switch_journal() = 0;
  // Runs `body` under the process-wide Claude switch lock.
  virtual void with_switch_lock(const std::function<void()>& body) = 0;
  // Runs `body` inside Claude Code's own lock files (`storage_write` adds its storage-write lock).
  virtual void with_claude_code_lock(bool storage_write, const std::function<void()>& body) = 0;
  // Saves the default login and Claude Code's global configuration into the account's directory.
  virtual void save_login_to_account_dir(const std::filesystem::path& dir, const json::value& login,
                                         const json::value& global_config) = 0;
  // Takes the signed-in account's identity and its account-bound caches out of the global configuration.
  virtual void clear_global_account_identity() = 0;
  // Stores (or, with none, drops) when the account's refresh token expires, in Unix milliseconds.
  virtual void record_refresh_expiry(const std::string& account_id, std::optional<std::int64_t> expires_at_ms) = 0;
  // Deletes a login stash directory. Throws AppError.
  virtual void delete_login_stash(const std::filesystem::path& dir) = 0;
  // Whether `account_id` is the identity signed in to Claude Code now.
  virtual bool is_signed_in(const std::string& account_id) = 0;
};

// ---- the default credentials file ----

// Where the login switch works: the home directory (the default login is `<home>/.claude/.credentials.json`)
// and the program's data directory (account and stash directories).
struct ClaudeSwitchEnv {
  std::filesystem::path home_;
  std::filesystem::path data_dir_;

  std::filesystem::path credentials_path() const { return home_ / ".claude" / ".credentials.json"; }
};

// The environment of the running program (the home and the configured data directory).
ClaudeSwitchEnv default_claude_switch_env();

// The members of a login that belong to the signed-in account; all others belong to the machine.
bool is_claude_account_login_member(std::string_view key);

// The default login; none for no file or a blank one. Throws AppError: io naming the file, or localized
// "claude.snapshot.unreadable" for a text that is not JSON.
std::optional<json::value> read_claude_snapshot(const ClaudeSwitchEnv& env);
// Writes the login owner-only, creating its directory. Throws AppError.
void write_claude_snapshot(const ClaudeSwitchEnv& env, const json::value& login);
// Removes the file; a missing file is success. Throws AppError.
void delete_claude_snapshot(const ClaudeSwitchEnv& env);
// Clears the default slot of `login`'s account: its machine members are written back, or the file is
// deleted when none remains. Throws AppError.
void restore_default_claude_login(const ClaudeSwitchEnv& env, const json::value& login);

// `claudeAiOauth.refreshTokenExpiresAt` of a login in Unix milliseconds: a number below 100000000000 is
// taken as seconds; fractions are cut off and the result is capped at the largest int64. None without one.
std::optional<std::int64_t> claude_refresh_expiry_ms(const json::value& login);

// ---- the switch around a settings write ----

// The bound account of an official card ("claude_official" binding, non-empty), else none.
std::optional<std::string> bound_claude_account(const model::Provider& provider);

// `path` is `<data dir>/claude-login-stash/<16 lower-case hex>/config`, exactly.
bool is_claude_login_stash_dir(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// What a login switch did, kept by the caller until the settings write has finished.
struct ClaudeLoginSwitchNone {
  bool operator==(const ClaudeLoginSwitchNone&) const = default;
};
struct ClaudeLoginSwitchFromEmpty {
  std::string account_id_;
  std::filesystem::path account_dir_;
  bool operator==(const ClaudeLoginSwitchFromEmpty&) const = default;
};
struct ClaudeLoginSwitchFromPrevious {
  std::string previous_owner_;
  std::filesystem::path previous_dir_;
  bool operator==(const ClaudeLoginSwitchFromPrevious&) const = default;
};
using ClaudeLoginSwitch = std::variant<ClaudeLoginSwitchNone, ClaudeLoginSwitchFromEmpty, ClaudeLoginSwitchFromPrevious>;

// The login switch of an official Claude card and the settings write around it.
class ClaudeOfficialLogin {
 public:
  // `blocker` answers why the login must not be switched ("wsl", "overrideDir") or none; by default the
  // Claude configuration-directory override decides.
  ClaudeOfficialLogin(std::shared_ptr<ClaudeAccountSwitcher> switcher, ClaudeSwitchEnv env,
                      std::function<std::optional<std::string>()> blocker = {});

  // Makes the card's bound account the default login. None when blocked, unbound, the account is not on
  // this computer (logged as a warning) or already the default. Throws the account layer's AppError.
  ClaudeLoginSwitch switch_login(const model::Provider& provider) const;
  // After the settings write: a failed write rolls the switch back; the switch journal is cleared unless
  // that rollback failed (the start-up completion then decides).
  void finish(const ClaudeLoginSwitch& done, bool write_ok) const;
  // Puts the login back as it was before `done`. Never throws; false when it could not (logged).
  bool rollback(const ClaudeLoginSwitch& done) const;

  // The Claude settings write with the login switch: switches the login for `provider` (when given), then
  // writes Claude Code's settings with `patch` as operation `op` (switch_claude_direct), making
  // `provider_id` current, and finishes the login switch with the write's result. Answers the files
  // replaced. Throws AppError.
  std::vector<std::string> write_settings(const database::Database& db, const model::Provider* provider,
                                          std::string_view provider_id, std::optional<formats::JsonPatch> patch,
                                          std::string_view op) const;

  // At start-up: finishes an interrupted switch, keeping it when the current card is bound to the switched
  // account or that account is no longer signed in, and switching back otherwise. Never throws.
  void complete_at_startup(const database::Database& db) const;

  // After an account signed in again: installs its fresh login when it is the default login. Never throws.
  void refresh_relogged_account(const std::string& account_id, const std::filesystem::path& dir) const;

 private:
  std::optional<std::filesystem::path> find_account_dir(const std::string& account_id) const;
  void return_login_to_account(const ClaudeLoginSwitchFromEmpty& done) const;

  std::shared_ptr<ClaudeAccountSwitcher> switcher_;
  ClaudeSwitchEnv env_;
  std::function<std::optional<std::string>()> blocker_;
};

}  // namespace vellmar::services::direct
