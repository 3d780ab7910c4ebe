// The shared machinery of the vendor account stores: one JSON file per service in the data directory,
// read with the quarantine of unreadable files, written whole (owner-only) in the record's own key order,
// with the captured sign-in credentials kept out of the file and in the credential store.
//
// Secrets: each account's secret member is written to the credential store under
// "vellmar.{label}.{account key}" and the file holds the member's empty form. After a load, an account
// whose member holds the empty form gets it back from its entry. A non-empty member found in a file is
// kept as read and moves to the credential store at the next save. A save first writes every secret; when
// the credential store refuses one, the save fails and the file is left as it was. Entries of accounts
// that the new file no longer holds are removed after the file was written.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_file.h"
#include "model/record.h"

namespace vellmar::model {

// A set of texts: read from an array (a repeated text is kept once), written as an array in ascending
// byte order.
template <>
struct Codec<std::set<std::string>> {
  static void decode(const json::value& v, Ctx& ctx, std::set<std::string>& out) {
    std::vector<std::string> items;
    Codec<std::vector<std::string>>::decode(v, ctx, items);
    out = std::set<std::string>(items.begin(), items.end());
  }
  static json::value encode(const std::set<std::string>& in) {
    json::array a;
    for (const std::string& s : in) a.emplace_back(s);
    return a;
  }
};

}  // namespace vellmar::model

namespace vellmar::accounts {

// Owner-only: the stores hold account identities and, in older files, sign-in secrets.
inline constexpr mode_t account_store_mode = 0600;

// The credential-store target of one account's secret.
std::string account_secret_target(std::string_view label, std::string_view account_key);

// Credential-store access with the store's errors as AppError. `read` answers none for no entry; a read
// failure is logged (naming the label) and also answers none, so a load never fails on it.
std::optional<std::string> read_account_secret(std::string_view label, std::string_view account_key);
void write_account_secret(std::string_view label, std::string_view account_key, std::string_view secret);
// Removes the entries of the keys; failures are only logged.
void remove_account_secrets(std::string_view label, const std::vector<std::string>& account_keys);

// The account keys of the store file as it is on disk now (best effort: none when it is missing or not
// readable as an object with an "accounts" object).
std::vector<std::string> account_keys_on_disk(const std::filesystem::path& file);

// How one service's accounts carry their secret.
template <class Account>
struct SecretMember {
  // The member holds its empty form.
  std::function<bool(const Account&)> is_empty;
  // The member as the text kept in the credential store (called only when it is not empty).
  std::function<std::string(const Account&)> to_secret;
  // Puts the member's empty form in place.
  std::function<void(Account&)> clear;
  // Puts a stored secret back; throws (any std::exception) when the text does not fit, and the member
  // then keeps its empty form.
  std::function<void(Account&, std::string_view)> restore;
};

// Writes the store's text to its file through atomic_write, owner-only.
void write_account_store_text(const std::filesystem::path& file, std::string_view text);

namespace detail {
void log_secret_restore_failure(std::string_view label, std::string_view key, std::string_view reason);
}

// Loads a store file: the default record for a missing or quarantined file, then the secrets filled in.
// `secret` is null for a store whose accounts carry no secret.
template <class Store, class Account>
Store load_account_store(const std::filesystem::path& file, std::string_view label,
                         const SecretMember<Account>* secret) {
  Store store = json_file::read_json_or_quarantine<Store>(
      file, label, [](std::string_view text) { return model::from_text<Store>(text); }, Store{});
  if (secret == nullptr) return store;
  for (auto& [key, account] : store.accounts_) {
    if (!secret->is_empty(account)) continue;
    std::optional<std::string> stored = read_account_secret(label, key);
    if (!stored) continue;
    try {
      secret->restore(account, *stored);
    } catch (const std::exception& e) {
      detail::log_secret_restore_failure(label, key, e.what());
      secret->clear(account);
    }
  }
  return store;
}

// Writes the store file: secrets to the credential store first, then the file (version 1, the record's
// key order, pretty-printed, 0600) through atomic_write, then the removal of stale entries.
template <class Store, class Account>
void save_account_store(const std::filesystem::path& file, std::string_view label, const Store& store,
                        const SecretMember<Account>* secret) {
  Store out = store;
  out.version_ = 1;
  if (secret == nullptr) {
    write_account_store_text(file, model::to_pretty_text(out));
    return;
  }
  for (auto& [key, account] : out.accounts_) {
    if (secret->is_empty(account)) continue;
    write_account_secret(label, key, secret->to_secret(account));
    secret->clear(account);
  }
  std::vector<std::string> before = account_keys_on_disk(file);
  write_account_store_text(file, model::to_pretty_text(out));
  std::vector<std::string> stale;
  for (std::string& key : before) {
    if (!out.accounts_.contains(key)) stale.push_back(std::move(key));
  }
  remove_account_secrets(label, stale);
}

}  // namespace vellmar::accounts
