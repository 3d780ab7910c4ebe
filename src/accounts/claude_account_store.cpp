#include "accounts/claude_account_store.h"

#include "accounts/account_store.h"

namespace vellmar::accounts::claude_account {

VELLMAR_RECORD_DEF(AccountData, "AccountData",
                   field<&AccountData::local_id_>("localId"),
                   field<&AccountData::email_>("email").array_optional(),
                   field<&AccountData::org_name_>("orgName").array_optional(),
                   field<&AccountData::plan_>("plan").array_optional(),
                   field<&AccountData::rate_limit_tier_>("rateLimitTier").array_optional(),
                   field<&AccountData::added_at_>("addedAt"))

VELLMAR_RECORD_DEF(StoreFile, "StoreFile",
                   field<&StoreFile::version_>("version").defaulted(),
                   field<&StoreFile::accounts_>("accounts").defaulted())

std::filesystem::path store_path(const std::filesystem::path& data_dir) { return data_dir / store_file_name; }

StoreFile load_claude_account_store(const std::filesystem::path& data_dir) {
  return load_account_store<StoreFile, AccountData>(store_path(data_dir), store_label, nullptr);
}

void save_claude_account_store(const std::filesystem::path& data_dir, const StoreFile& store) {
  save_account_store<StoreFile, AccountData>(store_path(data_dir), store_label, store, nullptr);
}

}  // namespace vellmar::accounts::claude_account
