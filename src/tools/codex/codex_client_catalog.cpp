#include "tools/codex/codex_client_catalog.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "core/hashing.h"
#include "core/json_file.h"
#include "core/text.h"

namespace vellmar::tools {

namespace {

std::optional<std::uint64_t> catalog_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!text::is_ascii_digit(c)) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> json_u64(const json::value& v) {
  if (v.is_uint64()) return v.as_uint64();
  if (v.is_int64() && v.as_int64() >= 0) return static_cast<std::uint64_t>(v.as_int64());
  return std::nullopt;
}

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Elapsed seconds of "[DD-]MM:SS" or "[DD-]HH:MM:SS".
std::optional<std::uint64_t> elapsed_secs(std::string_view s) {
  std::uint64_t days = 0;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    auto d = catalog_u64(s.substr(0, dash));
    if (!d) return std::nullopt;
    days = *d;
    s = s.substr(dash + 1);
  }
  std::vector<std::uint64_t> fields;
  std::size_t start = 0;
  for (;;) {
    auto colon = s.find(':', start);
    auto f = catalog_u64(s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (!f) return std::nullopt;
    fields.push_back(*f);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() != 2 && fields.size() != 3) return std::nullopt;
  std::uint64_t secs = 0;
  for (auto f : fields) secs = secs * 60 + f;
  return days * 86400 + secs;
}

// The command line runs an executable whose last path component is "codex": "/codex" not at the start,
// followed by a space or the end. Answers the position after "codex".
std::optional<std::size_t> codex_executable_end(std::string_view cmd) {
  std::size_t from = 0;
  for (;;) {
    auto at = cmd.find("/codex", from);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t end = at + 6;
    if (at > 0 && (end == cmd.size() || cmd[end] == ' ')) return end;
    from = at + 1;
  }
}

}  // namespace

// ---- histories

CodexGenerationHistory parse_codex_generation_history(std::string_view text) {
  json::value doc = json::parse(text);
  if (!doc.is_array()) throw std::runtime_error("invalid type: " + json::describe(doc) + ", expected a sequence");
  CodexGenerationHistory out;
  for (const auto& e : doc.as_array()) {
    if (!e.is_object()) throw std::runtime_error("invalid type: " + json::describe(e) + ", expected a map");
    const auto& o = e.as_object();
    auto* fp = o.if_contains("fingerprint");
    auto* since = o.if_contains("sinceMs");
    if (!fp) throw std::runtime_error("missing field `fingerprint`");
    if (!since) throw std::runtime_error("missing field `sinceMs`");
    auto ms = json_u64(*since);
    if (!fp->is_string() || !ms) throw std::runtime_error("a generation field has the wrong type");
    out.push_back({std::string(fp->as_string()), *ms});
  }
  return out;
}

std::string render_codex_generation_history(const CodexGenerationHistory& history) {
  json::array a;
  for (const auto& g : history) a.push_back(json::object{{"fingerprint", g.fingerprint}, {"sinceMs", g.since_ms}});
  return json::to_pretty(json_file::sort_json_keys(a));
}

bool append_codex_generation(CodexGenerationHistory& history, std::string_view fingerprint, std::uint64_t now_ms) {
  if (!history.empty() && history.back().fingerprint == fingerprint) return false;
  history.push_back({std::string(fingerprint), now_ms});
  if (history.size() > CODEX_GENERATION_HISTORY_LIMIT)
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(CODEX_GENERATION_HISTORY_LIMIT));
  return true;
}

// ---- acknowledgement

CodexClientAck parse_codex_client_ack(std::string_view text) {
  json::value doc = json::parse(text);
  if (!doc.is_object()) throw std::runtime_error("invalid type: " + json::describe(doc) + ", expected a map");
  const auto& o = doc.as_object();
  auto* catalog = o.if_contains("catalog");
  if (!catalog) throw std::runtime_error("missing field `catalog`");
  if (!catalog->is_string()) throw std::runtime_error("`catalog` is not a string");
  CodexClientAck ack{std::string(catalog->as_string()), std::nullopt};
  if (auto* login = o.if_contains("login"); login && !login->is_null()) {
    if (!login->is_string()) throw std::runtime_error("`login` is not a string");
    ack.login = std::string(login->as_string());
  }
  return ack;
}

std::string render_codex_client_ack(const CodexClientAck& ack) {
  json::object o{{"catalog", ack.catalog}};
  if (ack.login) o["login"] = *ack.login;
  return json::to_pretty(json_file::sort_json_keys(o));
}

json::value StaleClients::to_json() const {
  json::object o{{"daemon", daemon}, {"others", others}};
  if (auth) o["auth"] = true;
  if (unverified) o["unverified"] = true;
  return o;
}

// ---- staleness

bool started_on_stale_generation(const CodexGenerationHistory& history, std::string_view current, std::uint64_t start_ms) {
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    std::uint64_t bound = it->since_ms > std::numeric_limits<std::uint64_t>::max() - CODEX_GENERATION_SETTLE_MS
                              ? std::numeric_limits<std::uint64_t>::max()
                              : it->since_ms + CODEX_GENERATION_SETTLE_MS;
    if (start_ms >= bound) return it->fingerprint != current;
  }
  return current != CODEX_NO_CATALOG_FINGERPRINT;
}

std::optional<std::pair<bool, bool>> stale_client_flags(const CodexGenerationHistory& history, std::string_view current,
                                                        const CodexClientScan& scan) {
  bool daemon = scan.daemon_running && started_on_stale_generation(history, current, scan.daemon_started_ms);
  bool others = false;
  for (auto start : scan.other_client_starts) others = others || started_on_stale_generation(history, current, start);
  if (!daemon && !others) return std::nullopt;
  return std::make_pair(daemon, others);
}

std::string codex_login_fingerprint_of(std::string_view account_id, const std::optional<std::string>& identity) {
  json::array pair{json::value(account_id), identity ? json::value(*identity) : json::value(nullptr)};
  return hashing::sha256_hex(json::to_compact(pair));
}

std::string codex_client_revision_of(std::string_view catalog, const std::optional<std::string>& login) {
  std::string text(catalog);
  text += '\n';
  text += login ? fmt::format("Some(\"{}\")", *login) : std::string("None");
  return hashing::sha256_hex(text);
}

// ---- the daemon and the process listing

std::optional<CodexDaemonPid> parse_codex_daemon_pid(std::string_view text) {
  auto doc = json::try_parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto& o = doc->as_object();
  auto* pid = o.if_contains("pid");
  auto value = pid ? json_u64(*pid) : std::nullopt;
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  CodexDaemonPid out{static_cast<std::uint32_t>(*value), std::nullopt};
  if (auto* start = o.if_contains("processStartTime"); start && start->is_string())
    out.start_time = catalog_u64(std::string_view(start->as_string()));
  return out;
}

void read_codex_process_listing(std::string_view listing, std::uint64_t now_ms, std::optional<std::uint32_t> daemon_pid,
                                const std::filesystem::path& codex_dir, CodexClientScan& scan) {
  scan.unverified = false;
  const std::string plugins_prefix = (codex_dir / "plugins").string() + "/";
  std::size_t pos = 0;
  while (pos < listing.size()) {
    auto nl = listing.find('\n', pos);
    std::string_view line = listing.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? listing.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t i = 0;
    auto next_field = [&]() -> std::string_view {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      return line.substr(start, i - start);
    };
    std::string_view pid_text = next_field();
    std::string_view elapsed_text = next_field();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string_view cmd = line.substr(i);
    if (!pid_text.empty() && pid_text.front() == '+') pid_text.remove_prefix(1);
    auto pid = catalog_u64(pid_text);
    if (!pid || *pid > std::numeric_limits<std::uint32_t>::max()) continue;
    auto elapsed = elapsed_secs(elapsed_text);
    if (!elapsed || cmd.empty()) continue;
    auto exe_end = codex_executable_end(cmd);
    if (!exe_end) continue;
    auto args = split_ws(cmd.substr(*exe_end));
    std::size_t k = 0;
    while (k < args.size()) {
      if (args[k] == "-c" || args[k] == "--config") k += 2;
      else if (!args[k].empty() && args[k].front() == '-') ++k;
      else break;
    }
    if (k >= args.size() || args[k] != "app-server") continue;
    if (k + 1 < args.size() && (args[k + 1] == "proxy" || args[k + 1] == "daemon")) continue;
    std::uint64_t start = 0;
    if (*elapsed <= std::numeric_limits<std::uint64_t>::max() / 1000 && *elapsed * 1000 <= now_ms)
      start = now_ms - *elapsed * 1000;
    bool managed = false;
    for (auto a : args) managed = managed || a == "--managed-daemon";
    if (managed) {
      if (daemon_pid && *pid == *daemon_pid) {
        scan.daemon_running = true;
        scan.daemon_started_ms = start;
      }
      continue;
    }
    if (text::starts_with(cmd, plugins_prefix)) continue;
    scan.other_client_starts.push_back(start);
  }
}

std::uint64_t codex_daemon_restart_limit_secs(const std::optional<std::string>& settings_text) {
  constexpr std::uint64_t fallback = 135;
  if (!settings_text) return fallback;
  auto doc = json::try_parse(*settings_text);
  if (!doc || !doc->is_object()) return fallback;
  auto* grace = doc->as_object().if_contains("shutdownGraceSeconds");
  auto g = grace ? json_u64(*grace) : std::nullopt;
  if (!g) return fallback;
  return std::min<std::uint64_t>(*g, 300) + 75;
}

std::string_view restart_outcome_text(RestartOutcome outcome) {
  return outcome == RestartOutcome::NotRunning ? "notRunning" : "restarted";
}

std::variant<RestartOutcome, std::string> interpret_codex_restart(int exit_code, std::string_view out, std::string_view err) {
  if (exit_code == 0) {
    std::size_t pos = 0;
    while (pos < out.size()) {
      auto nl = out.find('\n', pos);
      std::string_view line = out.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? out.size() : nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (text::trim(line).empty()) continue;
      auto doc = json::try_parse(line);
      if (doc && doc->is_object()) {
        auto* status = doc->as_object().if_contains("status");
        if (status && status->is_string() && status->as_string() == "notRunning") return RestartOutcome::NotRunning;
      }
      return RestartOutcome::Restarted;
    }
    return RestartOutcome::Restarted;
  }
  std::string_view message = text::trim(err);
  if (message.empty()) message = text::trim(out);
  if (message.empty()) return std::string("重启 Codex 守护进程失败 (Failed to restart the Codex daemon)");
  return fmt::format("重启 Codex 守护进程失败 (Failed to restart the Codex daemon): {}", message);
}

}  // namespace vellmar::tools
