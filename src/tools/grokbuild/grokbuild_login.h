// Grok Build's own sign-in (`auth.json` in its configuration directory) and the login stash that keeps the
// sign-in the tool had before the program replaced it with an auth-centre account.
//
// The program owns exactly one member of `auth.json`: the entry under "<issuer>::<client id>". Everything
// here is pure: the journaled writer reads and writes the files and hands these functions the texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"

namespace vellmar::tools {

// The xAI sign-in service's issuer and the Grok command line's public OAuth client id, which together key
// the program's entry in `auth.json`. The client id must be the one the installed command line signs in
// with; keep it in step with the tool.
inline constexpr std::string_view grok_login_issuer = "https://auth.x.ai";
inline constexpr std::string_view grok_login_client_id = "00000000-0000-4000-8000-000000000000";

// "<issuer>::<client id>".
std::string grok_login_entry_key();

// Who a sign-in belongs to. Each field is the entry's string member of that name, trimmed of Unicode
// white space; an empty result counts as absent, and an entry without a user id has no identity.
struct GrokLoginIdentity {
  std::string user_id_;
  std::optional<std::string> email_;
  std::optional<std::string> refresh_token_;

  bool operator==(const GrokLoginIdentity&) const = default;
};

std::optional<GrokLoginIdentity> grok_login_identity(const std::optional<json::object>& entry);

// The JSON object of an `auth.json` text. Throws formats::LivePatchError Parse (or Shape for a non-object).
json::object parse_grok_auth_json(const std::filesystem::path& path, std::string_view text);

// The program's entry of an `auth.json` text (none: no file). A member that is not an object is no entry.
// Throws formats::LivePatchError.
std::optional<json::object> grok_login_entry(const std::filesystem::path& path, const std::optional<std::string>& text);

// The record of `grok-login-stash.json`. The entry never holds "key" or "refresh_token".
struct GrokLoginStash {
  std::uint32_t version_ = 1;
  std::optional<std::string> user_id_;
  std::optional<json::object> entry_;
  bool file_existed_ = false;

  bool operator==(const GrokLoginStash&) const = default;
};

// The stash of an entry: its user id and the entry without its credentials; both null when there is no
// entry or it has no user id.
GrokLoginStash build_grok_login_stash(const std::optional<json::object>& entry, bool file_existed);
// Pretty JSON, two-space indent, members in record order, one final newline.
std::string render_grok_login_stash(const GrokLoginStash& stash);
// Reads a stash text, ignoring unknown members. Throws AppError Message "Grok 登录暂存 {} 无法解析: {}".
GrokLoginStash parse_grok_login_stash(const std::filesystem::path& path, std::string_view text);

// Fresh credentials from the auth centre: the entry members to write over the base entry ("user_id",
// "email", "key", "refresh_token", "expires_at", ...).
using GrokLoginCredentials = json::object;

struct GrokPutEntry {
  std::optional<json::object> base_;
  GrokLoginCredentials credentials_;
};
struct GrokRemoveEntry {
  bool delete_when_empty_ = false;
};
using GrokAuthAction = std::variant<GrokPutEntry, GrokRemoveEntry>;

// One change of `auth.json`, refused when the file no longer shows `expected_`.
struct GrokAuthEdit {
  std::optional<GrokLoginIdentity> expected_;
  GrokAuthAction action_;
};

// How a restore changes `auth.json`: with credentials the stashed entry is written back with them; without,
// the entry is removed, and the file deleted when left empty exactly when it did not exist before.
GrokAuthAction grok_login_restore_plan(const GrokLoginStash& stash, const std::optional<GrokLoginCredentials>& credentials);

// The new `auth.json` text for an edit, or none to delete the file (or leave a missing file missing).
// Other members of the file are kept. Throws formats::LivePatchError: Parse, and ChangedDuringWrite when
// the file's current identity is not the expected one.
std::optional<std::string> render_grok_auth_json(const GrokAuthEdit& edit, const std::filesystem::path& path,
                                                 const std::optional<std::string>& current);

}  // namespace vellmar::tools
