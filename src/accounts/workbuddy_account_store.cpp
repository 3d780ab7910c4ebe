#include "accounts/workbuddy_account_store.h"

#include "accounts/account_store.h"

namespace vellmar::accounts::workbuddy_account {

VELLMAR_RECORD_DEF(Bundle, "Bundle",
                   field<&Bundle::info_>("info"),
                   field<&Bundle::observations_>("observations").defaulted().omit_if_empty(),
                   field<&Bundle::keyblob_>("keyblob").array_optional())

VELLMAR_RECORD_DEF(AccountData, "AccountData",
                   field<&AccountData::id_>("id"),
                   field<&AccountData::kind_>("kind").array_optional(),
                   field<&AccountData::nickname_>("nickname").array_optional(),
                   field<&AccountData::plan_>("plan").array_optional(),
                   field<&AccountData::expires_at_>("expires_at").array_optional(),
                   field<&AccountData::refresh_expires_at_>("refresh_expires_at").array_optional(),
                   field<&AccountData::bundle_>("bundle"),
                   field<&AccountData::added_at_>("added_at"),
                   field<&AccountData::captured_at_>("captured_at"),
                   field<&AccountData::quota_>("quota").array_optional())

VELLMAR_RECORD_DEF(StoreFile, "StoreFile",
                   field<&StoreFile::version_>("version").defaulted(),
                   field<&StoreFile::accounts_>("accounts").defaulted(),
                   field<&StoreFile::dismissed_>("dismissed").defaulted().omit_if_empty())

namespace {

const SecretMember<AccountData>& bundle_secret() {
  static const SecretMember<AccountData> member{
      [](const AccountData& a) { return a.bundle_.is_placeholder(); },
      [](const AccountData& a) { return model::to_text(a.bundle_); },
      [](AccountData& a) { a.bundle_ = Bundle{}; },
      [](AccountData& a, std::string_view text) { a.bundle_ = model::from_text<Bundle>(text); },
  };
  return member;
}

}  // namespace

std::filesystem::path store_path(const std::filesystem::path& data_dir) { return data_dir / store_file_name; }

StoreFile load_workbuddy_account_store(const std::filesystem::path& data_dir) {
  return load_account_store<StoreFile, AccountData>(store_path(data_dir), store_label, &bundle_secret());
}

void save_workbuddy_account_store(const std::filesystem::path& data_dir, const StoreFile& store) {
  save_account_store<StoreFile, AccountData>(store_path(data_dir), store_label, store, &bundle_secret());
}

}  // namespace vellmar::accounts::workbuddy_account
