#include "tools/kimi/kimi_accounts.h"

#include <mutex>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "core/text.h"
#include "live/file_lock.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

const json::value* kimi_acct_member(const json::value* v, std::string_view key) {
  return v && v->is_object() ? v->get_object().if_contains(key) : nullptr;
}

bool kimi_acct_token(const json::object& creds, std::string_view key) {
  const json::value* v = creds.if_contains(key);
  return v && v->is_string() && !v->get_string().empty();
}

live::FileOpsLock& kimi_accounts_lock() {
  static live::FileOpsLock lock;
  return lock;
}

// The store as a JSON object, or none when it is missing, unreadable or not an object with an object
// "accounts" (when present).
std::optional<json::object> kimi_acct_load(const sfs::path& path) {
  std::optional<std::string> text;
  try {
    text = fs::read_file_if_exists(path);
  } catch (const AppError&) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  std::optional<json::value> parsed = json::try_parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::value* accounts = parsed->get_object().if_contains("accounts");
  if (accounts && !accounts->is_object()) return std::nullopt;
  return std::move(parsed->get_object());
}

}  // namespace

std::optional<std::string> kimi_oauth_credential_key(const json::value& settings) {
  const json::value* provider = kimi_acct_member(&settings, "provider");
  const json::value* type = kimi_acct_member(provider, "type");
  if (!type || !type->is_string() || type->get_string() != "kimi") return std::nullopt;
  const json::value* key = kimi_acct_member(kimi_acct_member(provider, "oauth"), "key");
  if (!key || !key->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(std::string_view(key->get_string()));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

sfs::path load_kimi_oauth_credentials(const sfs::path& kimi_home, const json::value& oauth) {
  const json::value* key = kimi_acct_member(&oauth, "key");
  if (!key || !key->is_string()) throw AppError::message("Missing Kimi OAuth reference");
  std::string_view name = key->get_string();
  if (name.starts_with("oauth/")) name.remove_prefix(6);
  bool ok = !name.empty() && name.front() != '.';
  for (char c : name) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!ok) throw AppError::message("Invalid Kimi OAuth credential name");
  const json::value* storage = kimi_acct_member(&oauth, "storage");
  if (storage && !(storage->is_string() && storage->get_string() == "file")) {
    throw AppError::message("This Kimi login uses a keyring; manage it in Kimi Code");
  }
  return kimi_home / "credentials" / (std::string(name) + ".json");
}

KimiCredentials read_kimi_credentials_file(const sfs::path& path) {
  KimiCredentials out;
  std::optional<std::string> text;
  try {
    text = fs::read_file_if_exists(path);
  } catch (const AppError& e) {
    out.state = KimiCredentialsState::Unreadable;
    out.error = "Cannot read Kimi Code credentials: " + e.os_error().message();
    return out;
  }
  if (!text) return out;
  std::optional<json::value> parsed = json::try_parse(*text);
  if (!parsed || !parsed->is_object()) {
    out.state = KimiCredentialsState::Unreadable;
    out.error = "Invalid Kimi Code credentials; sign in again";
    return out;
  }
  const json::object& creds = parsed->get_object();
  if (!kimi_acct_token(creds, "access_token") && !kimi_acct_token(creds, "refresh_token")) {
    out.state = KimiCredentialsState::NotSignedIn;
    return out;
  }
  out.state = KimiCredentialsState::SignedIn;
  out.credentials = creds;
  return out;
}

std::string kimi_account_display_name(std::string_view provider_id, const std::optional<std::string>& label) {
  const std::string official = "Kimi Official";
  if (label) {
    std::string_view trimmed = text::trim(*label);
    if (!trimmed.empty()) return official + " · " + std::string(trimmed);
  }
  if (provider_id == kimi_primary_account_key) return official;
  for (std::string_view prefix : {std::string_view("Kimi 订阅 "), std::string_view("Kimi Subscription "),
                                  std::string_view("Kimi ")}) {
    if (provider_id.starts_with(prefix)) return official + " · " + std::string(provider_id.substr(prefix.size()));
  }
  std::string_view rest = provider_id;
  if (rest.starts_with(kimi_managed_credential_prefix)) rest.remove_prefix(kimi_managed_credential_prefix.size());
  // The first 8 characters, not bytes.
  std::size_t end = 0;
  for (int count = 0; count < 8 && end < rest.size(); ++count) {
    end += std::max<std::size_t>(1, text::utf8_sequence_length(rest, end));
  }
  return official + " (" + std::string(rest.substr(0, std::min(end, rest.size()))) + ")";
}

sfs::path kimi_accounts_path() { return paths::get_app_config_dir() / "kimi_accounts.json"; }

std::map<std::string, std::string> read_kimi_account_labels(const sfs::path& store_path) {
  std::map<std::string, std::string> labels;
  std::optional<json::object> store = kimi_acct_load(store_path);
  if (!store) return labels;
  const json::value* accounts = store->if_contains("accounts");
  if (!accounts) return labels;
  for (const auto& kv : accounts->get_object()) {
    const json::value* nickname = kimi_acct_member(&kv.value(), "nickname");
    if (nickname && nickname->is_string()) labels.emplace(std::string(kv.key()), std::string(nickname->get_string()));
  }
  return labels;
}

std::optional<std::string> remove_kimi_account(const sfs::path& store_path, std::string_view provider_id) {
  auto guard = live::lock_file_ops(kimi_accounts_lock());
  std::optional<json::object> loaded = kimi_acct_load(store_path);
  json::object store;
  store["version"] = 0;
  store["accounts"] = json::object();
  store["dismissed"] = json::array();
  if (loaded) {
    if (const json::value* v = loaded->if_contains("version"); v && (v->is_int64() || v->is_uint64())) store["version"] = *v;
    if (const json::value* a = loaded->if_contains("accounts")) store["accounts"] = *a;
    if (const json::value* d = loaded->if_contains("dismissed"); d && d->is_array()) store["dismissed"] = *d;
  }
  if (!store["accounts"].get_object().stable_erase(provider_id)) return std::nullopt;
  try {
    fs::atomic_write(store_path, json::to_pretty(json::value(std::move(store))), 0600);
  } catch (const AppError& e) {
    return e.display();
  }
  return std::nullopt;
}

}  // namespace vellmar::tools
