#include "accounts/claude_location.h"

#include <fstream>
#include <iterator>

#include "core/error.h"
#include "core/atomic_write.h"
#include "core/paths.h"
#include "core/text.h"
#include "settings/tool_dirs.h"

namespace vellmar::accounts::claude_account {

namespace {

// The member as a string that is not empty after trimming white space.
std::optional<std::string> trimmed_text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = text::trim(std::string_view(v->get_string()));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

const json::object* oauth_account(const json::value& config) {
  if (!config.is_object()) return nullptr;
  const json::value* a = config.get_object().if_contains("oauthAccount");
  return a && a->is_object() ? &a->get_object() : nullptr;
}

std::optional<json::value> read_json_object_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<json::value> v = json::try_parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ClaudeIdentity> claude_identity_from_config(const json::value& config) {
  const json::object* account = oauth_account(config);
  if (!account) return std::nullopt;
  std::optional<std::string> id = trimmed_text(*account, "accountUuid");
  if (!id) return std::nullopt;
  ClaudeIdentity identity;
  identity.key = *id + ":" + trimmed_text(*account, "organizationUuid").value_or("");
  identity.email = trimmed_text(*account, "emailAddress");
  identity.organization_name = trimmed_text(*account, "organizationName");
  return identity;
}

bool has_claude_refresh_token(const json::value& credentials) {
  if (!credentials.is_object()) return false;
  const json::value* oauth = credentials.get_object().if_contains("claudeAiOauth");
  if (!oauth || !oauth->is_object()) return false;
  const json::value* token = oauth->get_object().if_contains("refreshToken");
  return token && token->is_string() && !token->get_string().empty();
}

std::filesystem::path claude_global_config_path(const std::filesystem::path& home) {
  std::filesystem::path dir = settings::tool_dirs::get_config_dir_override(model::AppType::Claude).value_or(home / ".claude");
  std::filesystem::path in_dir = dir / ".config.json";
  std::error_code ec;
  if (std::filesystem::exists(in_dir, ec)) return in_dir;
  return home / ".claude.json";
}

std::optional<std::string> read_claude_login_snapshot(const std::filesystem::path& home) {
  std::optional<json::value> config = read_json_object_file(claude_global_config_path(home));
  if (!config) return std::nullopt;
  std::optional<ClaudeIdentity> identity = claude_identity_from_config(*config);
  if (!identity) return std::nullopt;
  return identity->key;
}

std::optional<ClaudeIdentity> identify_claude_snapshot_owner(const std::optional<json::value>& credentials,
                                                             const std::optional<json::value>& config) {
  if (!credentials || !has_claude_refresh_token(*credentials)) return std::nullopt;
  std::optional<ClaudeIdentity> identity = config ? claude_identity_from_config(*config) : std::nullopt;
  std::optional<std::string> config_org;
  if (config) {
    if (const json::object* account = oauth_account(*config)) {
      const json::value* org = account->if_contains("organizationUuid");
      if (org && org->is_string()) config_org = std::string(org->get_string());
    }
  }
  std::optional<std::string> credentials_org;
  if (credentials->is_object()) {
    const json::value* org = credentials->get_object().if_contains("organizationUuid");
    if (org && org->is_string()) credentials_org = std::string(org->get_string());
  }
  if ((config_org && credentials_org && *config_org != *credentials_org) || !identity) {
    throw AppError::localized("claude.snapshot.owner_unknown",
                              "认不出 Claude Code 现在登录的是哪个账号（登录资料不完整或不一致），没有切换。运行一次 "
                              "claude 让它补全资料后再试",
                              "Can't tell which account Claude Code is signed in to right now (its profile is "
                              "missing or inconsistent), so nothing was switched. Run claude once so it can fill in "
                              "the profile, then try again.");
  }
  return identity;
}

ClaudeAccountLocation locate_claude_account(const std::filesystem::path& account_root, const std::string& account_id,
                                            const ClaudeSignInStores& stores) {
  const std::filesystem::path home = paths::get_home_dir();
  if (read_claude_login_snapshot(home) == account_id) {
    std::optional<json::value> credentials;
    try {
      if (stores.read_default_credentials) credentials = stores.read_default_credentials(home);
    } catch (const std::exception&) {
      credentials.reset();
    }
    std::optional<json::value> config = read_json_object_file(claude_global_config_path(home));
    try {
      std::optional<ClaudeIdentity> owner = identify_claude_snapshot_owner(credentials, config);
      if (owner && owner->key == account_id) return ClaudeLocationDefault{home};
    } catch (const AppError&) {
      // not confirmed as the signed-in account: look for its snapshot instead
    }
  }
  if (stores.find_snapshot) {
    if (std::optional<std::filesystem::path> dir = stores.find_snapshot(account_root, account_id)) {
      return ClaudeLocationSnapshot{*dir};
    }
  }
  return ClaudeLocationNotFound{};
}

std::optional<std::string> claude_switch_block_reason() {
  std::optional<std::filesystem::path> dir = settings::tool_dirs::get_config_dir_override(model::AppType::Claude);
  if (!dir) return std::nullopt;
  if (fs::is_wsl_path(*dir)) return "wsl";
  return "overrideDir";
}

ClaudeLoginSwitchStatus claude_login_switch_status() {
  ClaudeLoginSwitchStatus status;
  status.blocked = claude_switch_block_reason();
  status.active = !status.blocked;
  status.live = read_claude_login_snapshot(paths::get_home_dir());
  return status;
}

json::value to_json(const ClaudeLoginSwitchStatus& status) {
  json::object o;
  o.emplace("active", status.active);
  o.emplace("blocked", status.blocked ? json::value(*status.blocked) : json::value(nullptr));
  o.emplace("live", status.live ? json::value(*status.live) : json::value(nullptr));
  return o;
}

}  // namespace vellmar::accounts::claude_account
