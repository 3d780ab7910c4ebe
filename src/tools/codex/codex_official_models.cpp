#include "tools/codex/codex_official_models.h"

#include "tools/codex/codex_login_files.h"

#include <charconv>
#include <ctime>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include "core/error.h"
#include "core/json_file.h"
#include "core/text.h"
#include "database/schema.h"
#include "database/sqlite.h"
#include "tools/codex/codex_state_db.h"

namespace vellmar::tools {

namespace {

// A missing "supports_*" flag takes the value Codex's own model template gives it.
constexpr bool template_supports_reasoning_summaries = false;
constexpr bool template_supports_parallel_tool_calls = false;

// A ChatGPT login not refreshed for longer than this is not used.
constexpr std::int64_t login_stale_after_secs = 691'200;

std::optional<std::string> auth_nonblank_member(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = text::trim(std::string_view(v->as_string()));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Seconds since the epoch of an RFC 3339 time ("2026-01-02T03:04:05.123Z", "+08:00" offsets); none when
// the text is not one.
std::optional<std::int64_t> parse_rfc3339_secs(std::string_view s) {
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (!text::is_ascii_digit(s[i])) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < s.size() && text::is_ascii_digit(s[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = num(pos + 1, 2), om = num(pos + 4, 2);
    if (!oh || !om || s[pos + 3] != ':') return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // days from civil (proleptic Gregorian)
  int yy = *y - (*mo <= 2 ? 1 : 0);
  int era = (yy >= 0 ? yy : yy - 399) / 400;
  unsigned yoe = static_cast<unsigned>(yy - era * 400);
  unsigned mp = static_cast<unsigned>(*mo + (*mo > 2 ? -3 : 9));
  unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(*d) - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
  return days * 86400 + *h * 3600 + *mi * 60 + *se - offset;
}

std::optional<std::uint64_t> pre_release_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s)
    if (!text::is_ascii_digit(c)) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

}  // namespace

std::string_view official_reason_name(OfficialUnavailableReason reason) {
  switch (reason) {
    case OfficialUnavailableReason::NoLogin: return "noLogin";
    case OfficialUnavailableReason::LoginStale: return "loginStale";
    case OfficialUnavailableReason::LoginIncomplete: return "loginIncomplete";
    case OfficialUnavailableReason::NoVersion: return "noVersion";
    case OfficialUnavailableReason::FetchFailed: return "fetchFailed";
    case OfficialUnavailableReason::InvalidList: return "invalidList";
  }
  return "noLogin";
}

std::string_view official_reason_text(OfficialUnavailableReason reason) {
  switch (reason) {
    case OfficialUnavailableReason::NoLogin: return "没有能用的 ChatGPT 登录";
    case OfficialUnavailableReason::LoginStale: return "登录超过 8 天没有刷新";
    case OfficialUnavailableReason::LoginIncomplete: return "登录里缺工作区 ID 或用户身份";
    case OfficialUnavailableReason::NoVersion: return "拿不到本机 Codex 的版本";
    case OfficialUnavailableReason::FetchFailed: return "拉取失败";
    case OfficialUnavailableReason::InvalidList: return "列表不合格";
  }
  return "";
}

std::string_view builtin_reason_name(BuiltinUnavailableReason reason) {
  switch (reason) {
    case BuiltinUnavailableReason::NoCli: return "noCli";
    case BuiltinUnavailableReason::CliFailed: return "cliFailed";
    case BuiltinUnavailableReason::NothingUsable: return "nothingUsable";
  }
  return "noCli";
}

std::string_view builtin_reason_text(BuiltinUnavailableReason reason) {
  switch (reason) {
    case BuiltinUnavailableReason::NoCli: return "找不到 Codex 命令行";
    case BuiltinUnavailableReason::CliFailed: return "Codex 命令行没有输出列表";
    case BuiltinUnavailableReason::NothingUsable: return "列表里没有能用的模型";
  }
  return "";
}

// ---- cache file

CodexModelsCache parse_codex_models_cache(std::string_view text) {
  json::value doc = json::parse(text);
  if (!doc.is_object()) throw std::runtime_error("invalid type: " + json::describe(doc) + ", expected a map");
  CodexModelsCache out;
  for (const auto& member : doc.as_object()) {
    const std::string key(member.key());
    const json::value& v = member.value();
    if (!v.is_object()) throw std::runtime_error(fmt::format("entry `{}`: expected a map", key));
    const auto& o = v.as_object();
    auto need = [&](std::string_view member) -> const json::value& {
      auto* m = o.if_contains(member);
      if (!m) throw std::runtime_error(fmt::format("entry `{}`: missing field `{}`", key, member));
      return *m;
    };
    CodexModelsEntry entry;
    const auto& version = need("client_version");
    const auto& fetched = need("fetched_at");
    const auto& models = need("models");
    if (!version.is_string() || !models.is_array() || !(fetched.is_uint64() || (fetched.is_int64() && fetched.as_int64() >= 0)))
      throw std::runtime_error(fmt::format("entry `{}`: a field has the wrong type", key));
    entry.client_version = std::string(version.as_string());
    entry.fetched_at = fetched.is_uint64() ? fetched.as_uint64() : static_cast<std::uint64_t>(fetched.as_int64());
    entry.models = json::array(models.as_array(), {});
    if (auto* etag = o.if_contains("etag"); etag && !etag->is_null()) {
      if (!etag->is_string()) throw std::runtime_error(fmt::format("entry `{}`: `etag` is not a string", key));
      entry.etag = std::string(etag->as_string());
    }
    out[key] = std::move(entry);
  }
  return out;
}

std::string render_codex_models_cache(const CodexModelsCache& cache) {
  json::object root;
  for (const auto& [key, entry] : cache) {
    json::object o;
    o["client_version"] = entry.client_version;
    if (entry.etag) o["etag"] = *entry.etag;
    o["fetched_at"] = entry.fetched_at;
    o["models"] = entry.models;
    root[key] = std::move(o);
  }
  return json::to_pretty(json_file::sort_json_keys(root));
}

bool codex_models_entry_stale(const CodexModelsEntry& entry, std::uint64_t now_secs) {
  std::uint64_t age = now_secs > entry.fetched_at ? now_secs - entry.fetched_at : 0;
  return age >= CODEX_OFFICIAL_MODELS_MAX_AGE_SECS;
}

// ---- list checks

std::optional<json::array> normalize_codex_model_list(const json::array& models) {
  if (models.empty()) return std::nullopt;
  json::array out;
  for (const auto& element : models) {
    if (!element.is_object()) return std::nullopt;
    json::object m(element.as_object(), {});
    if (!m.contains("supports_reasoning_summaries"))
      m["supports_reasoning_summaries"] = template_supports_reasoning_summaries;
    if (!m.contains("supports_parallel_tool_calls"))
      m["supports_parallel_tool_calls"] = template_supports_parallel_tool_calls;
    auto* base = m.if_contains("base_instructions");
    if (!base || !base->is_string()) {
      const json::value* messages = m.if_contains("model_messages");
      const json::value* tmpl = messages && messages->is_object() ? messages->as_object().if_contains("instructions_template") : nullptr;
      if (tmpl && tmpl->is_string()) m["base_instructions"] = tmpl->as_string();
    }
    if (!auth_nonblank_member(m, "slug")) return std::nullopt;
    auto* b = m.if_contains("base_instructions");
    if (!b || !b->is_string()) return std::nullopt;
    out.push_back(std::move(m));
  }
  return out;
}

bool has_listed_model(const json::array& models) {
  for (const auto& m : models) {
    if (!m.is_object()) continue;
    auto* vis = m.as_object().if_contains("visibility");
    if (vis && vis->is_string() && vis->as_string() == "list") return true;
  }
  return false;
}

// ---- the endpoint's answer

bool usable_etag(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

std::optional<json::array> models_from_body(std::string_view body) {
  auto doc = json::try_parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto* models = doc->as_object().if_contains("models");
  if (!models || !models->is_array()) return std::nullopt;
  return json::array(models->as_array(), {});
}

std::string http_status_failure(unsigned status) {
  std::string_view reason;
  switch (status) {
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 413: reason = "Payload Too Large"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 426: reason = "Upgrade Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: reason = "<unknown status code>"; break;
  }
  return fmt::format("HTTP {} {}", status, reason);
}

// ---- the login of an auth.json

std::variant<OfficialLogin, OfficialUnavailableReason> official_login_from_auth(const json::value& auth,
                                                                                std::int64_t now_secs) {
  using R = OfficialUnavailableReason;
  if (!auth.is_object()) return R::NoLogin;
  const auto& o = auth.as_object();
  auto* mode = o.if_contains("auth_mode");
  if (!mode || !mode->is_string() || mode->as_string() != "chatgpt") return R::NoLogin;
  auto* tokens = o.if_contains("tokens");
  if (!tokens || !tokens->is_object()) return R::NoLogin;
  const auto& t = tokens->as_object();
  auto* access = t.if_contains("access_token");
  if (!access || !access->is_string() || access->as_string().empty()) return R::NoLogin;
  if (auto* refreshed = o.if_contains("last_refresh"); refreshed && refreshed->is_string()) {
    auto at = parse_rfc3339_secs(std::string_view(refreshed->as_string()));
    if (at && now_secs - *at > login_stale_after_secs) return R::LoginStale;
  }
  std::string token(access->as_string());
  if (text::trim(token).empty()) return R::NoLogin;
  auto account = auth_nonblank_member(t, "account_id");
  if (!account) return R::LoginIncomplete;
  auto key = codex_official_models_login_identity(auth);
  if (!key) return R::LoginIncomplete;
  return OfficialLogin{std::move(*key), std::move(token), *account};
}

// ---- versions

CodexVersion parse_version_text(std::string_view text) {
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  CodexVersion out;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    out.pre_release = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
  }
  for (auto chunk : split_on(text, '.')) {
    std::uint64_t v = 0;
    bool digits = !chunk.empty();
    for (char c : chunk) digits = digits && text::is_ascii_digit(c);
    if (digits) {
      auto [p, ec] = std::from_chars(chunk.data(), chunk.data() + chunk.size(), v);
      if (ec != std::errc()) v = 0;
    }
    out.core.push_back(v);
  }
  return out;
}

std::strong_ordering compare_version_texts(std::string_view a, std::string_view b) {
  CodexVersion va = parse_version_text(a), vb = parse_version_text(b);
  if (auto c = va.core <=> vb.core; c != 0) return c;
  if (!va.pre_release && !vb.pre_release) return std::strong_ordering::equal;
  if (!va.pre_release) return std::strong_ordering::greater;
  if (!vb.pre_release) return std::strong_ordering::less;
  auto ia = split_on(*va.pre_release, '.'), ib = split_on(*vb.pre_release, '.');
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    auto na = pre_release_number(ia[i]), nb = pre_release_number(ib[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) c = *na <=> *nb;
    else if (na) c = std::strong_ordering::less;
    else if (nb) c = std::strong_ordering::greater;
    else c = ia[i].compare(ib[i]) <=> 0;
    if (c != 0) return c;
  }
  return ia.size() <=> ib.size();
}

bool is_nonzero_version_string(std::string_view text) {
  text = text::trim(text);
  if (text.size() > 64) return false;
  auto end = text.find_first_of("-+");
  std::string_view core = text.substr(0, end);
  if (core.empty()) return false;
  bool nonzero = false;
  for (auto chunk : split_on(core, '.')) {
    if (chunk.empty()) return false;
    for (char c : chunk) {
      if (!text::is_ascii_digit(c)) return false;
      if (c != '0') nonzero = true;
    }
  }
  return nonzero;
}

// ---- client versions recorded by Codex

bool codex_state_db_usable(const std::filesystem::path& db_path) {
  std::error_code ec;
  auto status = std::filesystem::status(db_path, ec);
  if (ec || !std::filesystem::exists(status)) return false;
  return codex_state_db_allowed(db_path);
}

std::vector<std::string> read_thread_cli_versions(const std::filesystem::path& db_path) {
  std::vector<std::string> out;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  database::Connection db(raw);
  try {
    if (rc != SQLITE_OK) throw AppError::database(raw ? sqlite3_errmsg(raw) : "out of memory");
    sqlite3_busy_timeout(db.get(), 2000);
    try {
      if (!database::has_column(db.get(), "threads", "cli_version") || !database::has_column(db.get(), "threads", "created_at"))
        return out;
    } catch (const std::exception&) {
      return out;
    }
    database::Statement stmt(db, "SELECT cli_version FROM threads WHERE cli_version <> '' ORDER BY created_at DESC LIMIT ?1");
    stmt.bind(1, std::int64_t{20});
    while (stmt.step())
      if (!stmt.is_null(0)) out.push_back(stmt.get_text(0));
  } catch (const std::exception& e) {
    spdlog::debug("读取 Codex 线程的客户端版本失败 {}: {}", db_path.string(), e.what());
    out.clear();
  }
  return out;
}

}  // namespace vellmar::tools
