// The Antigravity account store "agy_accounts.json". Each account's captured sign-in credential lives in
// the credential store; the file holds null in its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "model/quota.h"
#include "model/record.h"

namespace vellmar::accounts::agy_account {

inline constexpr std::string_view store_file_name = "agy_accounts.json";
inline constexpr std::string_view store_label = "AgyAccount";

struct AccountData {
  std::string sub_;
  std::optional<std::string> email_;
  std::optional<std::string> name_;
  std::optional<std::string> picture_;
  json::value credential_;  // any JSON value, null included (a secret)
  std::int64_t authenticated_at_ = 0;  // Unix seconds
  bool requires_reauth_ = false;
  std::optional<model::SubscriptionQuota> last_quota_;

  bool operator==(const AccountData&) const = default;
};
VELLMAR_RECORD(AccountData);

struct StoreFile {
  std::uint32_t version_ = 0;
  std::map<std::string, AccountData> accounts_;
  std::vector<std::string> dismissed_;  // a list: repeats kept
  std::map<std::string, std::string> dismissed_emails_;
  bool switch_incomplete_ = false;

  bool operator==(const StoreFile&) const = default;
};
VELLMAR_RECORD(StoreFile);

std::filesystem::path store_path(const std::filesystem::path& data_dir);
StoreFile load_agy_account_store(const std::filesystem::path& data_dir);
void save_agy_account_store(const std::filesystem::path& data_dir, const StoreFile& store);

}  // namespace vellmar::accounts::agy_account
