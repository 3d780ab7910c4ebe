// The CodeBuddy account store "codebuddy_accounts.json" (captured CodeBuddy sign-ins) and the login stash
// "codebuddy-login-stash.json" (sign-ins that were replaced). The captured sign-in data lives in the
// credential store; the files hold it empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "model/record.h"

namespace vellmar::accounts::codebuddy_account {

inline constexpr std::string_view store_file_name = "codebuddy_accounts.json";
inline constexpr std::string_view store_label = "CodebuddyAccount";
inline constexpr std::string_view stash_file_name = "codebuddy-login-stash.json";
inline constexpr std::string_view stash_label = "CodebuddyLoginStash";

struct AccountData {
  std::string uid_;
  std::optional<std::string> domain_;
  std::optional<std::string> nickname_;
  std::optional<std::int64_t> refresh_expires_at_;  // Unix milliseconds
  std::string raw_;                                  // the captured sign-in, verbatim (a secret)
  std::int64_t authenticated_at_ = 0;

  bool operator==(const AccountData&) const = default;
};
VELLMAR_RECORD(AccountData);

struct StoreFile {
  std::uint32_t version_ = 0;
  std::map<std::string, AccountData> accounts_;

  bool operator==(const StoreFile&) const = default;
};
VELLMAR_RECORD(StoreFile);

// The stash: opaque entries, each kept unchanged, in order.
struct StashFile {
  json::array entries_;

  bool operator==(const StashFile&) const = default;
};
VELLMAR_RECORD(StashFile);

std::filesystem::path store_path(const std::filesystem::path& data_dir);
StoreFile load_codebuddy_account_store(const std::filesystem::path& data_dir);
void save_codebuddy_account_store(const std::filesystem::path& data_dir, const StoreFile& store);

// The stash's entries hold replaced sign-ins, credentials included: the file keeps an empty list and the
// entries live in the credential store as one JSON text. Entries found in an older file are kept as read
// and move to the credential store at the next save. A missing or unreadable stash gives no entries.
std::filesystem::path stash_path(const std::filesystem::path& data_dir);
StashFile load_codebuddy_login_stash(const std::filesystem::path& data_dir);
void save_codebuddy_login_stash(const std::filesystem::path& data_dir, const StashFile& stash);

}  // namespace vellmar::accounts::codebuddy_account
