// Kimi accounts signed in through this program: a provider table of Kimi Code's config.toml with "type"
// "kimi" and an "oauth" reference whose "key" names a credentials file in the "credentials" folder of the
// Kimi Code home; the identities the program learnt about them live in "kimi_accounts.json" in the data
// directory. Files this program created for an account are named "kimi-code-zqv-..."; only those are ever
// deleted, and only inside the Kimi Code home.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vellmar::tools {

inline constexpr std::string_view kimi_managed_credential_prefix = "kimi-code-zqv-";
inline constexpr std::string_view kimi_primary_account_key = "managed:kimi-code";
// The vendor's two sites and the API host of its international service.
inline constexpr std::string_view kimi_mainland_site_url = "https://www.kimi.com";
inline constexpr std::string_view kimi_international_site_url = "https://www.kimi.ai";
inline constexpr std::string_view kimi_international_api_host = "api.kimi.ai";

// The trimmed "/provider/oauth/key" when "/provider/type" is "kimi" and the key is not blank.
std::optional<std::string> kimi_oauth_credential_key(const json::value& settings);

// The credentials file an OAuth reference names: home + "credentials" + "<name>.json", the name being the
// reference's "key" without a leading "oauth/". Throws AppError Message "Missing Kimi OAuth reference" (no
// string key), "Invalid Kimi OAuth credential name" (empty, leading ".", or other than ASCII letters,
// digits, "-", "_"), "This Kimi login uses a keyring; manage it in Kimi Code" ("storage" other than "file").
std::filesystem::path load_kimi_oauth_credentials(const std::filesystem::path& kimi_home, const json::value& oauth);

// The outcome of reading a credentials file.
enum class KimiCredentialsState { SignedIn, Missing, NotSignedIn, Unreadable };
struct KimiCredentials {
  KimiCredentialsState state = KimiCredentialsState::Missing;
  json::object credentials;  // SignedIn only
  std::string error;         // Unreadable only: "Cannot read Kimi Code credentials: {}" or "Invalid ..."
};
// Signed in when the file's "access_token" or "refresh_token" is a non-empty string.
KimiCredentials read_kimi_credentials_file(const std::filesystem::path& path);

// "Kimi Official · <label>", "Kimi Official", "Kimi Official · <rest of id>" or "Kimi Official (<8 chars>)".
std::string kimi_account_display_name(std::string_view provider_id, const std::optional<std::string>& label);

// Data directory + "kimi_accounts.json".
std::filesystem::path kimi_accounts_path();
// Provider id to the account's nickname, for the accounts that carry one. A missing, unreadable or
// malformed store is an empty one.
std::map<std::string, std::string> read_kimi_account_labels(const std::filesystem::path& store_path);
// Under the store lock, removes the provider's account and writes the store back (two-space JSON, keys
// "version", "accounts", "dismissed"); a malformed store is rewritten as an empty one. Nothing is written
// when the store has no such account. Returns the failure text of the write, or none.
std::optional<std::string> remove_kimi_account(const std::filesystem::path& store_path, std::string_view provider_id);

}  // namespace vellmar::tools
