#include "accounts/agy_account_store.h"

#include "accounts/account_store.h"

namespace vellmar::accounts::agy_account {

VELLMAR_RECORD_DEF(AccountData, "AccountData",
                   field<&AccountData::sub_>("sub"),
                   field<&AccountData::email_>("email").array_optional(),
                   field<&AccountData::name_>("name").array_optional(),
                   field<&AccountData::picture_>("picture").array_optional(),
                   field<&AccountData::credential_>("credential"),
                   field<&AccountData::authenticated_at_>("authenticated_at"),
                   field<&AccountData::requires_reauth_>("requires_reauth").defaulted(),
                   field<&AccountData::last_quota_>("last_quota").array_optional())

VELLMAR_RECORD_DEF(StoreFile, "StoreFile",
                   field<&StoreFile::version_>("version").defaulted(),
                   field<&StoreFile::accounts_>("accounts").defaulted(),
                   field<&StoreFile::dismissed_>("dismissed").defaulted().omit_if_empty(),
                   field<&StoreFile::dismissed_emails_>("dismissed_emails").defaulted().omit_if_empty(),
                   field<&StoreFile::switch_incomplete_>("switch_incomplete").defaulted())

namespace {

const SecretMember<AccountData>& credential_secret() {
  static const SecretMember<AccountData> member{
      [](const AccountData& a) { return a.credential_.is_null(); },
      [](const AccountData& a) { return json::to_compact(a.credential_); },
      [](AccountData& a) { a.credential_ = nullptr; },
      [](AccountData& a, std::string_view text) { a.credential_ = json::value(json::parse(text), {}); },
  };
  return member;
}

}  // namespace

std::filesystem::path store_path(const std::filesystem::path& data_dir) { return data_dir / store_file_name; }

StoreFile load_agy_account_store(const std::filesystem::path& data_dir) {
  return load_account_store<StoreFile, AccountData>(store_path(data_dir), store_label, &credential_secret());
}

void save_agy_account_store(const std::filesystem::path& data_dir, const StoreFile& store) {
  save_account_store<StoreFile, AccountData>(store_path(data_dir), store_label, store, &credential_secret());
}

}  // namespace vellmar::accounts::agy_account
