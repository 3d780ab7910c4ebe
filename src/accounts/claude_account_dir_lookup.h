// Finding the configuration directory of a managed Claude Code account from its account key, and the
// lookup object that the login switch receives so that it need not know where the account root lies.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vellmar::accounts::claude_account {

// Checks a directory that is, or is about to become, a managed account's configuration directory. Throws
// AppError::Message, the first failing check deciding the text ({} is the directory as given):
//   "账号目录必须是绝对路径: {}" (blank or relative), "账号目录不能包含 `..`: {}",
//   "账号目录不在 ZQ Varnel 的账号根下: {}" (not under `data_dir`/"claude-accounts", component by component),
//   "不能把默认的 Claude 配置目录当作账号目录" (the same directory as home/".claude" or the configured
//   Claude Code directory).
void validate_claude_account_dir(const std::filesystem::path& data_dir, const std::filesystem::path& dir);

// The configuration directory of the account stored under `account_key` in "claude_accounts.json" in
// `account_root`: "claude-accounts"/{local id}/"config" in the root, when the local id is 32 characters of
// 0-9 and a-f, the directory passes validate_claude_account_dir and it exists as a directory. None
// otherwise; it reports no error.
std::optional<std::filesystem::path> find_claude_account_snapshot(const std::filesystem::path& account_root,
                                                                  const std::string& account_key);

// What the login switch asks: the configuration directory of the managed account with this key.
class ClaudeAccountLookup {
 public:
  virtual ~ClaudeAccountLookup() = default;
  virtual std::optional<std::filesystem::path> lookup(const std::string& account_key) const = 0;
};

// The lookup over one account root (the data directory): find_claude_account_snapshot on each call, with
// no rule and no state of its own.
class ClaudeAccountDirLookup final : public ClaudeAccountLookup {
 public:
  explicit ClaudeAccountDirLookup(std::filesystem::path account_root) : account_root_(std::move(account_root)) {}
  std::optional<std::filesystem::path> lookup(const std::string& account_key) const override;
  std::optional<std::filesystem::path> operator()(const std::string& account_key) const { return lookup(account_key); }
  const std::filesystem::path& account_root() const { return account_root_; }

 private:
  std::filesystem::path account_root_;
};

// The lookup that the official Claude provider hands to the login switch, over the data directory.
std::shared_ptr<const ClaudeAccountLookup> claude_account_dir_lookup(std::filesystem::path data_dir);

}  // namespace vellmar::accounts::claude_account
