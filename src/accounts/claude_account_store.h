// The Claude Code account store "claude_accounts.json": the managed Claude Code sign-ins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "model/record.h"

namespace vellmar::accounts::claude_account {

inline constexpr std::string_view store_file_name = "claude_accounts.json";
inline constexpr std::string_view store_label = "ClaudeAccount";

struct AccountData {
  std::string local_id_;
  std::optional<std::string> email_;
  std::optional<std::string> org_name_;
  std::optional<std::string> plan_;
  std::optional<std::string> rate_limit_tier_;
  std::int64_t added_at_ = 0;

  bool operator==(const AccountData&) const = default;
};
VELLMAR_RECORD(AccountData);

struct StoreFile {
  std::uint32_t version_ = 0;
  std::map<std::string, AccountData> accounts_;

  bool operator==(const StoreFile&) const = default;
};
VELLMAR_RECORD(StoreFile);

// "claude_accounts.json" in `data_dir`.
std::filesystem::path store_path(const std::filesystem::path& data_dir);
// The store, or the empty one for a missing file or one set aside as unreadable.
StoreFile load_claude_account_store(const std::filesystem::path& data_dir);
// Writes the store whole with version 1 (AppError on failure; the file is then unchanged).
void save_claude_account_store(const std::filesystem::path& data_dir, const StoreFile& store);

}  // namespace vellmar::accounts::claude_account
