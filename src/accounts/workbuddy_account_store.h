// The WorkBuddy account store "workbuddy_accounts.json". Each account's captured sign-in bundle lives in
// the credential store; the file holds a bundle with an empty `info` in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/quota.h"
#include "model/record.h"

namespace vellmar::accounts::workbuddy_account {

inline constexpr std::string_view store_file_name = "workbuddy_accounts.json";
inline constexpr std::string_view store_label = "WorkBuddyAccount";

// The captured sign-in: the tool's files, each base64.
struct Bundle {
  std::string info_;
  std::map<std::string, std::string> observations_;
  std::optional<std::string> keyblob_;

  bool operator==(const Bundle&) const = default;
  // The form the file holds in place of the secret.
  bool is_placeholder() const { return info_.empty() && observations_.empty() && !keyblob_; }
};
VELLMAR_RECORD(Bundle);

struct AccountData {
  std::string id_;
  std::optional<std::string> kind_;
  std::optional<std::string> nickname_;
  std::optional<std::string> plan_;
  std::optional<std::int64_t> expires_at_;
  std::optional<std::int64_t> refresh_expires_at_;
  Bundle bundle_;
  std::int64_t added_at_ = 0;     // Unix seconds
  std::int64_t captured_at_ = 0;  // Unix seconds
  std::optional<model::WorkBuddyQuotaSnapshot> quota_;

  bool operator==(const AccountData&) const = default;
};
VELLMAR_RECORD(AccountData);

struct StoreFile {
  std::uint32_t version_ = 0;
  std::map<std::string, AccountData> accounts_;
  std::set<std::string> dismissed_;

  bool operator==(const StoreFile&) const = default;
};
VELLMAR_RECORD(StoreFile);

std::filesystem::path store_path(const std::filesystem::path& data_dir);
StoreFile load_workbuddy_account_store(const std::filesystem::path& data_dir);
void save_workbuddy_account_store(const std::filesystem::path& data_dir, const StoreFile& store);

}  // namespace vellmar::accounts::workbuddy_account
