#include "tools/codex/codex_login_files.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "core/error.h"
#include "core/file_io.h"
#include "core/hashing.h"
#include "core/paths.h"
#include "core/text.h"
#include "tools/codex/codex_dirs.h"

namespace vellmar::tools {

namespace {

constexpr std::string_view kMarkerFile = "codex_managed_oauth_live_auth.json";

const json::object* as_obj(const json::value& v) { return v.if_object(); }

const json::value* member(const json::value& v, std::string_view key) {
  const json::object* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

const json::value* token_member(const json::value& auth, std::string_view key) {
  const json::value* tokens = member(auth, "tokens");
  return tokens ? member(*tokens, key) : nullptr;
}

// A string member, trimmed; none when absent, not a string or blank.
std::optional<std::string> trimmed_string(const json::value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = text::trim(std::string_view(v->get_string()));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool non_empty(const json::value* v) {
  if (!v || v->is_null()) return false;
  if (v->is_string()) return !text::trim(std::string_view(v->get_string())).empty();
  if (v->is_array()) return !v->get_array().empty();
  if (v->is_object()) return !v->get_object().empty();
  return true;
}

int base64url_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// URL-safe base64 without padding; none on any other character or an impossible length.
std::optional<std::string> decode_base64url(std::string_view in) {
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int d = base64url_digit(c);
    if (d < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<json::value> decode_jwt_part(std::string_view part) {
  std::optional<std::string> bytes = decode_base64url(part);
  if (!bytes) return std::nullopt;
  return json::try_parse(*bytes);
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool tokens_test(const json::value& auth) {
  const json::value* tokens = member(auth, "tokens");
  if (!tokens || !tokens->is_object()) return false;
  return non_empty(member(*tokens, "id_token")) || non_empty(member(*tokens, "access_token")) ||
         non_empty(member(*tokens, "refresh_token"));
}

bool present(const json::value* v) { return v && !v->is_null(); }

}  // namespace

// ---- paths

std::filesystem::path get_codex_auth_path() { return get_codex_config_dir() / "auth.json"; }
std::filesystem::path codex_managed_marker_path() { return paths::app_data_dir() / kMarkerFile; }
std::filesystem::path codex_login_stash_path() { return paths::app_data_dir() / CODEX_LOGIN_STASH_FILE; }

std::string canonical_json_text(const json::value& value) { return json::to_pretty(json::sort_keys(value)); }

// ---- reading a login

std::optional<std::string> codex_id_token_identity(const json::value& auth) {
  const json::value* token = token_member(auth, "id_token");
  if (!token || !token->is_string()) return std::nullopt;
  const std::vector<std::string_view> parts = split_dots(std::string_view(token->get_string()));
  if (parts.size() != 3) return std::nullopt;
  std::optional<json::value> header = decode_jwt_part(parts[0]);
  if (!header || !header->is_object() || !trimmed_string(member(*header, "alg"))) return std::nullopt;
  std::optional<json::value> payload = decode_jwt_part(parts[1]);
  if (!payload || !payload->is_object()) return std::nullopt;
  std::optional<std::string> sub = trimmed_string(member(*payload, "sub"));
  if (!sub) return std::nullopt;
  return "sub:" + *sub;
}

std::optional<std::string> codex_chatgpt_account_id(const json::value& auth) {
  const json::object* obj = as_obj(auth);
  if (!obj) return std::nullopt;
  for (const auto& kv : *obj) {
    std::string_view k = kv.key();
    if (k != "tokens" && k != "auth_mode" && k != "last_refresh" && k != "OPENAI_API_KEY") return std::nullopt;
  }
  const json::value* mode = obj->if_contains("auth_mode");
  if (!mode || !mode->is_string() || mode->get_string() != "chatgpt") return std::nullopt;
  if (const json::value* key = obj->if_contains("OPENAI_API_KEY");
      key && !key->is_null() && !(key->is_string() && key->get_string() == "PROXY_MANAGED")) {
    return std::nullopt;
  }
  const json::value* tokens = obj->if_contains("tokens");
  if (!tokens || !tokens->is_object()) return std::nullopt;
  if (!trimmed_string(member(*tokens, "access_token"))) return std::nullopt;
  return trimmed_string(member(*tokens, "account_id"));
}

bool codex_auth_is_usable_login(const json::value& auth) {
  if (!auth.is_object()) return false;
  const json::value* mode = member(auth, "auth_mode");
  if (present(mode)) {
    if (!mode->is_string()) return false;
    std::string_view m = mode->get_string();
    if (m == "apikey") return trimmed_string(member(auth, "OPENAI_API_KEY")).has_value();
    if (m == "chatgpt" || m == "chatgptAuthTokens") return tokens_test(auth);
    if (m == "agentIdentity") return non_empty(member(auth, "agent_identity"));
    if (m == "personalAccessToken") return non_empty(member(auth, "personal_access_token"));
    return false;
  }
  if (const json::value* pat = member(auth, "personal_access_token"); present(pat)) return non_empty(pat);
  if (present(member(auth, "bedrock_api_key")) || present(member(auth, "bedrock_access_keys"))) return false;
  if (const json::value* key = member(auth, "OPENAI_API_KEY"); present(key)) return trimmed_string(key).has_value();
  return tokens_test(auth);
}

bool codex_auth_has_login(const json::value& auth) {
  if (!auth.is_object()) return false;
  return non_empty(member(auth, "personal_access_token")) || non_empty(member(auth, "agent_identity")) ||
         non_empty(member(auth, "bedrock_api_key")) || tokens_test(auth);
}

std::optional<std::string> codex_auth_openai_api_key(const json::value& auth) {
  return trimmed_string(member(auth, "OPENAI_API_KEY"));
}

bool codex_auth_is_api_key_only(const json::value& auth) {
  return codex_auth_openai_api_key(auth).has_value() && !codex_auth_has_login(auth);
}

std::string codex_chatgpt_login_key(const json::value& auth) {
  const std::optional<std::string> identity = codex_id_token_identity(auth);
  const std::optional<std::string> account = trimmed_string(token_member(auth, "account_id"));
  if (identity && account) return fmt::format("{}|account:{}", *identity, *account);
  if (identity) return *identity;
  if (account) return "account:" + *account;
  if (codex_auth_openai_api_key(auth)) return "api-key";
  return "unknown";
}

std::optional<std::string> codex_login_key(const json::value& auth) {
  if (codex_auth_is_api_key_only(auth)) return "api-key:" + hashing::sha256_hex(*codex_auth_openai_api_key(auth));
  if (codex_auth_has_login(auth)) return codex_chatgpt_login_key(auth);
  return std::nullopt;
}

std::optional<std::string> codex_official_models_login_identity(const json::value& auth) {
  const std::optional<std::string> identity = codex_id_token_identity(auth);
  const std::optional<std::string> account = trimmed_string(token_member(auth, "account_id"));
  if (!identity || !account) return std::nullopt;
  return fmt::format("{}|{}", *account, *identity);
}

bool codex_access_token_expired(const json::value& auth, std::int64_t now) {
  const json::value* token = token_member(auth, "access_token");
  if (!token || !token->is_string()) return false;
  const std::vector<std::string_view> parts = split_dots(std::string_view(token->get_string()));
  if (parts.size() < 2) return false;
  std::string_view payload_part = parts[1];
  while (!payload_part.empty() && payload_part.back() == '=') payload_part.remove_suffix(1);
  std::optional<json::value> payload = decode_jwt_part(payload_part);
  const json::value* exp = payload ? member(*payload, "exp") : nullptr;
  if (!exp) return false;
  if (exp->is_int64()) return exp->get_int64() <= now;
  if (exp->is_uint64()) return now >= 0 && exp->get_uint64() <= static_cast<std::uint64_t>(now);
  return false;
}

// ---- the managed-account marker

std::optional<std::string> codex_managed_marker_for(std::string_view account_id, const json::value& auth) {
  const std::string account(text::trim(account_id));
  if (account.empty()) return std::nullopt;
  std::optional<std::string> chatgpt = codex_chatgpt_account_id(auth);
  if (!chatgpt) return std::nullopt;
  std::optional<std::string> identity = codex_id_token_identity(auth);
  if (!identity) {
    throw AppError::message("Codex 托管 OAuth auth.json 的 id_token 缺少稳定用户身份，无法安全记录账号所有权");
  }
  json::object marker;
  marker["version"] = 3;
  marker["account_id"] = account;
  marker["chatgpt_account_id"] = *chatgpt;
  marker["user_identity"] = *identity;
  return json::to_pretty(marker);
}

bool codex_marker_matches(std::string_view marker_text, const json::value& auth, std::string_view account_id) {
  std::optional<json::value> marker = json::try_parse(marker_text);
  if (!marker || !marker->is_object()) return false;
  const std::string account(text::trim(account_id));
  const json::value* version = member(*marker, "version");
  const json::value* stored_account = member(*marker, "account_id");
  if (account.empty() || !stored_account || !stored_account->is_string() || stored_account->get_string() != account) {
    return false;
  }
  std::optional<std::string> chatgpt = codex_chatgpt_account_id(auth);
  const json::value* stored_chatgpt = member(*marker, "chatgpt_account_id");
  if (!chatgpt || !stored_chatgpt || !stored_chatgpt->is_string() || stored_chatgpt->get_string() != *chatgpt) {
    return false;
  }
  std::optional<std::string> identity = codex_id_token_identity(auth);
  const json::value* stored_identity = member(*marker, "user_identity");
  if (!identity || !stored_identity || !stored_identity->is_string() || stored_identity->get_string() != *identity) {
    return false;
  }
  return version && version->is_number() && version->to_number<double>() == 3.0;
}

bool codex_is_managed_oauth_live(const json::value& auth, std::string_view account_id) {
  std::optional<std::string> text;
  try {
    text = fs::read_file_if_exists(codex_managed_marker_path());
  } catch (const AppError& e) {
    spdlog::warn("读取 Codex 托管账号标记失败，按不匹配处理: {}", e.what());
    return false;
  }
  return text && codex_marker_matches(*text, auth, account_id);
}

void codex_check_adopted_live_auth(const std::optional<std::string>& expected_refresh_token,
                                   std::string_view account_id) {
  if (!expected_refresh_token) return;
  const std::filesystem::path path = get_codex_auth_path();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    throw AppError::message(fmt::format("Codex CLI 账号 {} 的 live auth 已在切换期间被移除，请重试", account_id));
  }
  std::optional<std::string> text = fs::read_file_if_exists(path);
  if (!text) {
    throw AppError::message(fmt::format("Codex CLI 账号 {} 的 live auth 已在切换期间被移除，请重试", account_id));
  }
  json::value live;
  try {
    live = json::parse(*text);
  } catch (const json::ParseFailure& e) {
    throw AppError::json(path, SourceError::from_text(e.what()));
  }
  std::optional<std::string> refresh = trimmed_string(token_member(live, "refresh_token"));
  if (codex_is_managed_oauth_live(live, account_id) && refresh &&
      *refresh == text::trim(std::string_view(*expected_refresh_token))) {
    return;
  }
  throw AppError::message(fmt::format(
      "Codex CLI 账号 {} 的 live 凭据在切换期间已刷新；为避免覆盖新 refresh token，本次操作已取消，请重试", account_id));
}

// ---- the login stash

CodexLoginStash parse_codex_login_stash(std::string_view text) {
  json::value root;
  try {
    root = json::parse(text);
  } catch (const json::ParseFailure& e) {
    throw std::runtime_error(e.what());
  }
  if (!root.is_object()) throw std::runtime_error("暂存不是 JSON 对象");
  CodexLoginStash stash;
  stash.version_ = 0;
  if (const json::value* logins = member(root, "logins"); present(logins)) {
    if (!logins->is_object()) throw std::runtime_error("logins 不是对象");
    for (const auto& kv : logins->get_object()) stash.logins_[std::string(kv.key())] = json::value(kv.value(), {});
  }
  if (const json::value* last = member(root, "last"); present(last)) {
    if (!last->is_string()) throw std::runtime_error("last 不是字符串");
    stash.last_ = std::string(last->get_string());
  }
  if (const json::value* version = member(root, "version"); present(version)) {
    if (version->is_int64() && version->get_int64() >= 0 && version->get_int64() <= UINT32_MAX) {
      stash.version_ = static_cast<std::uint32_t>(version->get_int64());
    } else if (version->is_uint64() && version->get_uint64() <= UINT32_MAX) {
      stash.version_ = static_cast<std::uint32_t>(version->get_uint64());
    } else {
      throw std::runtime_error("version 不是非负整数");
    }
  }
  return stash;
}

std::string codex_login_stash_text(const CodexLoginStash& stash) {
  json::object root;
  json::object logins;
  for (const auto& [key, value] : stash.logins_) logins[key] = value;
  root["logins"] = std::move(logins);
  if (stash.last_) root["last"] = *stash.last_;
  root["version"] = stash.version_;
  return json::to_pretty(root);
}

CodexLoginStash codex_login_stash_seed(const std::vector<json::value>& seed) {
  CodexLoginStash stash;
  for (const json::value& login : seed) {
    if (codex_auth_has_login(login)) stash.logins_[codex_chatgpt_login_key(login)] = login;
  }
  return stash;
}

CodexLoginStash codex_login_stash_merge(const CodexLoginStash& loaded, const std::vector<json::value>& seed,
                                        const std::optional<json::value>& current) {
  if (loaded.version_ != 0) {
    CodexLoginStash same = loaded;
    same.current_ = true;
    return same;
  }
  CodexLoginStash out;
  if (loaded.last_) {
    if (auto it = loaded.logins_.find(*loaded.last_); it != loaded.logins_.end()) {
      out.last_ = codex_chatgpt_login_key(it->second);
    }
  }
  out.logins_ = loaded.logins_;
  std::set<std::string> identities;
  if (current && codex_auth_has_login(*current)) {
    if (auto id = codex_id_token_identity(*current)) identities.insert(*id);
  }
  for (const auto& [key, value] : loaded.logins_) {
    if (auto id = codex_id_token_identity(value)) identities.insert(*id);
  }
  const std::optional<std::string> current_key =
      current ? std::optional<std::string>(codex_chatgpt_login_key(*current)) : std::nullopt;
  for (const json::value& login : seed) {
    if (!codex_auth_has_login(login)) continue;
    std::optional<std::string> id = codex_id_token_identity(login);
    if (!id || !identities.contains(*id)) continue;
    std::string key = codex_chatgpt_login_key(login);
    if (current_key == key) continue;
    out.logins_[key] = login;
  }
  return out;
}

namespace {

// The working copy of a transition.
struct StashWork {
  CodexLoginStash stash;

  void save(const json::value& login) {
    std::string key = codex_chatgpt_login_key(login);
    stash.logins_[key] = login;
    stash.last_ = std::move(key);
  }
  std::optional<json::value> take(const std::string& key) {
    std::optional<json::value> out;
    if (auto it = stash.logins_.find(key); it != stash.logins_.end()) {
      out = std::move(it->second);
      stash.logins_.erase(it);
    }
    if (stash.last_ == key) stash.last_.reset();
    return out;
  }
};

// Some member other than `auth_mode` is non-empty; `OPENAI_API_KEY` counts only as a non-blank string.
bool login_has_content(const json::value& login) {
  const json::object* obj = login.if_object();
  if (!obj) return false;
  for (const auto& kv : *obj) {
    if (kv.key() == "auth_mode") continue;
    if (kv.key() == "OPENAI_API_KEY") {
      if (trimmed_string(&kv.value())) return true;
      continue;
    }
    if (non_empty(&kv.value())) return true;
  }
  return false;
}

}  // namespace

CodexLoginTransition codex_login_stash_transition(const CodexLoginTransitionInput& input) {
  StashWork work{input.stash_};
  const std::optional<json::value>& current = input.current_;

  bool ours = input.managed_;
  if (!ours && current && current->is_object() && !codex_auth_has_login(*current)) {
    if (std::optional<std::string> key = codex_auth_openai_api_key(*current)) {
      ours = std::any_of(input.api_keys_.begin(), input.api_keys_.end(),
                         [&](const std::string& k) { return text::trim(std::string_view(k)) == *key; });
    }
  }
  std::optional<json::value> foreign;
  if (current && !ours && login_has_content(*current)) foreign = *current;

  if (!foreign && !ours && input.installs_) {
    if (codex_auth_has_login(*input.installs_)) {
      work.stash.logins_.erase(codex_chatgpt_login_key(*input.installs_));
      work.stash.last_.reset();
    } else if (work.stash.last_) {
      work.stash.logins_.erase(*work.stash.last_);
      work.stash.last_.reset();
    }
  }

  CodexAuthOutcome outcome = CodexAuthLeave{};
  const CodexStashAction& action = input.action_;
  switch (action.kind_) {
    case CodexStashAction::Kind::KeepOrDrop:
      if (foreign && !action.flag_) work.save(*foreign);
      if (ours) {
        outcome = CodexAuthNoLogin{};
      } else if (action.flag_) {
        outcome = CodexAuthLeave{};
      } else if (current) {
        outcome = CodexAuthNoLogin{};
      }
      break;
    case CodexStashAction::Kind::Restore:
      if (input.managed_) {
        outcome = CodexAuthNoLogin{};
      } else if (!action.flag_ || foreign || !work.stash.last_) {
        outcome = CodexAuthLeave{};
      } else {
        const std::string last = *work.stash.last_;
        auto it = work.stash.logins_.find(last);
        if (it != work.stash.logins_.end() && codex_access_token_expired(it->second, input.now_)) break;
        if (std::optional<json::value> taken = work.take(last)) outcome = std::move(*taken);
      }
      break;
    case CodexStashAction::Kind::InstallOwn: {
      const json::value v = action.value_.value_or(json::object());
      if (codex_auth_is_api_key_only(v)) {
        if (foreign && *foreign != v) work.save(*foreign);
        outcome = v;
        break;
      }
      std::optional<std::string> key;
      if (codex_auth_has_login(v)) key = codex_chatgpt_login_key(v);
      if (foreign) {
        if (!key || *key == codex_chatgpt_login_key(*foreign)) break;
        if (std::optional<json::value> taken = work.take(*key)) {
          work.save(*foreign);
          outcome = std::move(*taken);
        }
        break;
      }
      std::optional<json::value> taken;
      if (key) {
        taken = work.take(*key);
      } else if (work.stash.last_) {
        taken = work.take(*work.stash.last_);
      }
      if (taken) {
        outcome = std::move(*taken);
      } else if (ours) {
        outcome = CodexAuthNoLogin{};
      }
      break;
    }
    case CodexStashAction::Kind::InstallManaged:
      if (foreign) work.save(*foreign);
      outcome = action.value_.value_or(json::object());
      break;
  }

  CodexLoginTransition result;
  if (const json::value* written = std::get_if<json::value>(&outcome)) {
    result.usable_login_ = codex_auth_is_usable_login(*written);
  } else if (std::holds_alternative<CodexAuthLeave>(outcome)) {
    result.usable_login_ = foreign && codex_auth_is_usable_login(*foreign);
  }
  result.auth_ = std::move(outcome);
  const CodexLoginStash& in = input.stash_;
  if (!(in.current_ && in.logins_ == work.stash.logins_ && in.last_ == work.stash.last_)) {
    CodexLoginStash out = std::move(work.stash);
    out.version_ = in.version_;
    out.current_ = true;
    result.stash_ = std::move(out);
  }
  return result;
}

CodexLoginStashLoad codex_login_stash_load(const std::filesystem::path& app_data_dir,
                                          const std::vector<json::value>& seed,
                                          const std::optional<json::value>& current) {
  const std::filesystem::path path = app_data_dir / CODEX_LOGIN_STASH_FILE;
  CodexLoginStashLoad out;
  try {
    out.raw_ = fs::read_file_if_exists(path);
  } catch (const AppError&) {
    out.raw_.reset();
  }
  if (!out.raw_) {
    out.stash_ = codex_login_stash_seed(seed);
    return out;
  }
  try {
    out.stash_ = codex_login_stash_merge(parse_codex_login_stash(*out.raw_), seed, current);
  } catch (const std::runtime_error& e) {
    spdlog::warn("Codex 登录暂存 {} 无法解析: {}", path.string(), e.what());
    out.stash_ = CodexLoginStash{};
    out.stash_.version_ = 0;
    out.stash_.current_ = true;
    out.parse_error_ = e.what();
  }
  return out;
}

}  // namespace vellmar::tools
