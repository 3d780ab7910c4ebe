#include "accounts/codebuddy_account_store.h"

#include <spdlog/spdlog.h>

#include "accounts/account_store.h"

namespace vellmar::accounts::codebuddy_account {

VELLMAR_RECORD_DEF(AccountData, "AccountData",
                   field<&AccountData::uid_>("uid"),
                   field<&AccountData::domain_>("domain").array_optional(),
                   field<&AccountData::nickname_>("nickname").array_optional(),
                   field<&AccountData::refresh_expires_at_>("refresh_expires_at").array_optional(),
                   field<&AccountData::raw_>("raw"),
                   field<&AccountData::authenticated_at_>("authenticated_at"))

VELLMAR_RECORD_DEF(StoreFile, "StoreFile",
                   field<&StoreFile::version_>("version").defaulted(),
                   field<&StoreFile::accounts_>("accounts").defaulted())

VELLMAR_RECORD_DEF(StashFile, "StashFile", field<&StashFile::entries_>("entries").defaulted())

namespace {

const SecretMember<AccountData>& raw_secret() {
  static const SecretMember<AccountData> member{
      [](const AccountData& a) { return a.raw_.empty(); },
      [](const AccountData& a) { return a.raw_; },
      [](AccountData& a) { a.raw_.clear(); },
      [](AccountData& a, std::string_view text) { a.raw_ = std::string(text); },
  };
  return member;
}

// The stash's one credential-store entry.
constexpr std::string_view stash_secret_key = "entries";

}  // namespace

std::filesystem::path store_path(const std::filesystem::path& data_dir) { return data_dir / store_file_name; }

StoreFile load_codebuddy_account_store(const std::filesystem::path& data_dir) {
  return load_account_store<StoreFile, AccountData>(store_path(data_dir), store_label, &raw_secret());
}

void save_codebuddy_account_store(const std::filesystem::path& data_dir, const StoreFile& store) {
  save_account_store<StoreFile, AccountData>(store_path(data_dir), store_label, store, &raw_secret());
}

std::filesystem::path stash_path(const std::filesystem::path& data_dir) { return data_dir / stash_file_name; }

StashFile load_codebuddy_login_stash(const std::filesystem::path& data_dir) {
  StashFile stash = json_file::read_json_or_quarantine<StashFile>(
      stash_path(data_dir), stash_label, [](std::string_view text) { return model::from_text<StashFile>(text); },
      StashFile{});
  if (!stash.entries_.empty()) return stash;
  std::optional<std::string> stored = read_account_secret(stash_label, stash_secret_key);
  if (!stored) return stash;
  std::optional<json::value> entries = json::try_parse(*stored);
  if (entries && entries->is_array()) {
    stash.entries_ = json::array(entries->get_array(), {});
  } else {
    spdlog::warn("[{}] 账号凭据无法读取（{}）: not a JSON array", stash_label, stash_secret_key);
  }
  return stash;
}

void save_codebuddy_login_stash(const std::filesystem::path& data_dir, const StashFile& stash) {
  // The entries first: when the credential store refuses them, the file stays as it was.
  if (!stash.entries_.empty()) write_account_secret(stash_label, stash_secret_key, json::to_compact(stash.entries_));
  write_account_store_text(stash_path(data_dir), model::to_pretty_text(StashFile{}));
  if (stash.entries_.empty()) remove_account_secrets(stash_label, {std::string(stash_secret_key)});
}

}  // namespace vellmar::accounts::codebuddy_account
