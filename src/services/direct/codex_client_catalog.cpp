#include "services/direct/codex_client_catalog.h"

#include "tools/codex/codex_login_files.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/hashing.h"
#include "core/json.h"
#include "core/text.h"
#include "formats/toml_edit.h"
#include "tools/codex/codex_dirs.h"
#include "tools/codex/codex_live_projection.h"
#include "tools/codex/codex_official_models.h"

namespace vellmar::services::direct {

namespace sfs = std::filesystem;

namespace {

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01, in milliseconds.
constexpr std::uint64_t filetime_epoch_offset_ms = 11'644'473'600'000;

std::mutex& client_ops_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const CodexClientOps>& client_ops_cell() {
  static std::shared_ptr<const CodexClientOps> cell;
  return cell;
}

// Held around every read-modify-write of the histories and every write of the acknowledgement.
std::mutex& client_catalog_mutex() {
  static std::mutex m;
  return m;
}

std::uint64_t now_unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<std::string> read_text(const sfs::path& path) {
  try {
    return fs::read_file_if_exists(path);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

std::string codex_config_text() { return read_text(tools::get_codex_config_path()).value_or(""); }

std::optional<formats::TomlDocument> parse_config(std::string_view text) {
  try {
    return formats::TomlDocument::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const std::string* root_string(const formats::TomlDocument& doc, std::string_view key) {
  const formats::TomlItem* item = doc.root().get(key);
  const formats::TomlValue* value = item ? item->as_value() : nullptr;
  return value ? value->as_string() : nullptr;
}

sfs::path daemon_dir() { return tools::get_codex_config_dir() / "app-server-daemon"; }

std::variant<platform::CapturedOutput, std::string> run_codex_daemon_restart(std::uint64_t limit_secs) {
  try {
    auto run = platform::run_captured("codex", {"app-server", "daemon", "restart"},
                                      {{"CODEX_HOME", tools::get_codex_config_dir().string()}},
                                      std::chrono::seconds(limit_secs));
    if (!run) return fmt::format("重启 Codex 守护进程超时 ({} 秒)", limit_secs);
    return std::move(*run);
  } catch (const AppError& e) {
    return e.display();
  }
}

// The process table as "pid elapsed args" lines, elapsed as [DD-]HH:MM:SS; none without a table.
std::optional<std::string> system_process_listing() {
  auto processes = platform::list_processes();
  if (!processes) return std::nullopt;
  const std::uint64_t now = now_unix_ms();
  std::string listing;
  for (const auto& process : *processes) {
    std::uint64_t elapsed = now > process.start_unix_ms ? (now - process.start_unix_ms) / 1000 : 0;
    const std::uint64_t days = elapsed / 86400;
    elapsed %= 86400;
    std::string line = fmt::format("{} ", process.pid);
    if (days > 0) line += fmt::format("{}-", days);
    line += fmt::format("{:02}:{:02}:{:02}", elapsed / 3600, elapsed / 60 % 60, elapsed % 60);
    // One line per process: line breaks inside an argument would split it.
    for (const auto& arg : process.argv) {
      std::string flat = arg;
      std::replace(flat.begin(), flat.end(), '\n', ' ');
      line += ' ' + flat;
    }
    listing += line + '\n';
  }
  return listing;
}

void write_codex_client_ack(const sfs::path& dir, const tools::CodexClientAck& ack) {
  try {
    fs::atomic_write(dir / tools::CODEX_CLIENT_ACK_FILE, tools::render_codex_client_ack(ack));
  } catch (const AppError& e) {
    spdlog::warn("记录 Codex 客户端提示的确认失败: {}", e.display());
  }
}

}  // namespace

// ---- the holder

CodexClientOps default_codex_client_ops() {
  CodexClientOps ops;
  ops.process_listing = system_process_listing;
  ops.daemon_start = codex_daemon_start_ms;
  ops.now_ms = now_unix_ms;
  ops.run_restart = run_codex_daemon_restart;
  return ops;
}

std::shared_ptr<const CodexClientOps> codex_client_ops() {
  std::lock_guard lock(client_ops_mutex());
  auto& cell = client_ops_cell();
  if (!cell) cell = std::make_shared<const CodexClientOps>(default_codex_client_ops());
  return cell;
}

void set_codex_client_ops(std::shared_ptr<const CodexClientOps> ops) {
  std::lock_guard lock(client_ops_mutex());
  client_ops_cell() = std::move(ops);
}

// ---- fingerprints

std::string codex_catalog_fingerprint() {
  std::string none(tools::CODEX_NO_CATALOG_FINGERPRINT);
  auto doc = parse_config(codex_config_text());
  const std::string* named = doc ? root_string(*doc, "model_catalog_json") : nullptr;
  if (!named || sfs::path(*named).filename() != sfs::path(tools::CODEX_MANAGED_MODEL_CATALOG_FILE)) return none;
  auto catalog = read_text(tools::get_codex_config_dir() / tools::CODEX_MANAGED_MODEL_CATALOG_FILE);
  if (!catalog) return none;
  return hashing::sha256_hex(*catalog);
}

std::optional<std::string> codex_login_fingerprint() {
  if (auto doc = parse_config(codex_config_text())) {
    if (doc->root().get("cli_auth_credentials_store")) {
      const std::string* mode = root_string(*doc, "cli_auth_credentials_store");
      if (!mode || *mode != "file") return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  auto text = read_text(tools::get_codex_config_dir() / "auth.json");
  if (!text) return std::nullopt;
  auto auth = json::try_parse(*text);
  if (!auth || !auth->is_object()) return std::nullopt;
  auto* tokens = auth->as_object().if_contains("tokens");
  auto* account = tokens && tokens->is_object() ? tokens->as_object().if_contains("account_id") : nullptr;
  if (!account || !account->is_string() || text::trim(std::string_view(account->as_string())).empty()) return std::nullopt;
  return tools::codex_login_fingerprint_of(std::string_view(account->as_string()), tools::codex_id_token_identity(*auth));
}

std::string codex_client_revision() {
  return tools::codex_client_revision_of(codex_catalog_fingerprint(), codex_login_fingerprint());
}

// ---- generations

tools::CodexGenerationHistory record_codex_client_generation(const sfs::path& dir, std::string_view file_name,
                                                             std::string_view fingerprint, std::uint64_t now_ms) {
  std::lock_guard lock(client_catalog_mutex());
  sfs::path path = dir / file_name;
  tools::CodexGenerationHistory history;
  if (auto text = read_text(path)) {
    try {
      history = tools::parse_codex_generation_history(*text);
    } catch (const std::exception& e) {
      spdlog::warn("Codex 客户端状态的变化记录 {} 无法解析，当作空的: {}", path.string(), e.what());
    }
  }
  if (!tools::append_codex_generation(history, fingerprint, now_ms)) return history;
  try {
    fs::atomic_write(path, tools::render_codex_generation_history(history));
  } catch (const AppError& e) {
    spdlog::warn("记录 Codex 客户端状态的变化失败: {}", e.display());
  }
  return history;
}

void record_codex_client_generations(const sfs::path& dir) {
  std::uint64_t now = codex_client_ops()->now_ms();
  record_codex_client_generation(dir, tools::CODEX_CATALOG_HISTORY_FILE, codex_catalog_fingerprint(), now);
  if (auto login = codex_login_fingerprint()) record_codex_client_generation(dir, tools::CODEX_LOGIN_HISTORY_FILE, *login, now);
}

// ---- clients

std::pair<bool, std::uint64_t> codex_daemon_start_ms() {
  auto text = read_text(daemon_dir() / "daemon.pid");
  auto recorded = text ? tools::parse_codex_daemon_pid(*text) : std::nullopt;
  if (!recorded || !recorded->start_time || recorded->pid == 0) return {false, 0};
  std::uint64_t recorded_ms = *recorded->start_time / 10'000;
  if (recorded_ms < filetime_epoch_offset_ms) return {false, 0};
  recorded_ms -= filetime_epoch_offset_ms;
  auto started = platform::process_start_unix_ms(static_cast<pid_t>(recorded->pid));
  if (!started) return {false, 0};
  // The system reads start times to its clock tick: a second apart is another process on a reused pid.
  std::uint64_t diff = *started > recorded_ms ? *started - recorded_ms : recorded_ms - *started;
  if (diff >= 1000) return {false, 0};
  return {true, recorded_ms};
}

CodexClientScan scan_codex_clients(const CodexClientOps& ops) {
  CodexClientScan scan;
  auto listing = ops.process_listing ? ops.process_listing() : std::nullopt;
  if (!listing) {
    auto [running, started] = ops.daemon_start();
    scan.daemon_running = running;
    scan.daemon_started_ms = started;
    scan.unverified = true;
    return scan;
  }
  auto text = read_text(daemon_dir() / "daemon.pid");
  auto recorded = text ? tools::parse_codex_daemon_pid(*text) : std::nullopt;
  tools::read_codex_process_listing(*listing, ops.now_ms(), recorded ? std::optional(recorded->pid) : std::nullopt,
                                    tools::get_codex_config_dir(), scan);
  return scan;
}

std::optional<StaleClients> codex_stale_clients(const sfs::path& dir, bool check_catalog) {
  auto ops = codex_client_ops();
  std::string catalog = codex_catalog_fingerprint();
  std::uint64_t now = ops->now_ms();
  auto catalog_history = record_codex_client_generation(dir, tools::CODEX_CATALOG_HISTORY_FILE, catalog, now);
  CodexClientScan scan = scan_codex_clients(*ops);
  std::optional<StaleClients> found;
  if (check_catalog) {
    if (auto flags = tools::stale_client_flags(catalog_history, catalog, scan))
      found = StaleClients{flags->first, flags->second, false, false};
  }
  auto login = codex_login_fingerprint();
  if (login) {
    auto login_history = record_codex_client_generation(dir, tools::CODEX_LOGIN_HISTORY_FILE, *login, now);
    if (login_history.size() >= 2) {
      if (auto flags = tools::stale_client_flags(login_history, *login, scan)) {
        StaleClients merged = found.value_or(StaleClients{});
        merged.daemon = merged.daemon || flags->first;
        merged.others = merged.others || flags->second;
        merged.auth = true;
        found = merged;
      }
    }
  }
  if (scan.unverified) {
    std::lock_guard lock(client_catalog_mutex());
    std::optional<tools::CodexClientAck> ack;
    if (auto text = read_text(dir / tools::CODEX_CLIENT_ACK_FILE)) {
      try {
        ack = tools::parse_codex_client_ack(*text);
      } catch (const std::exception&) {
      }
    }
    if (!ack) {
      ack = tools::CodexClientAck{catalog, login};
      write_codex_client_ack(dir, *ack);
    } else if (!ack->login && login) {
      ack->login = login;
      write_codex_client_ack(dir, *ack);
    }
    bool catalog_differs = check_catalog && ack->catalog != catalog;
    bool login_differs = ack->login && login && *ack->login != *login;
    if (catalog_differs || login_differs) {
      StaleClients merged = found.value_or(StaleClients{});
      merged.auth = merged.auth || login_differs;
      merged.others = true;
      merged.unverified = true;
      found = merged;
    }
  }
  return found;
}

void acknowledge_codex_clients(const sfs::path& dir) {
  tools::CodexClientAck ack{codex_catalog_fingerprint(), codex_login_fingerprint()};
  std::lock_guard lock(client_catalog_mutex());
  try {
    fs::atomic_write(dir / tools::CODEX_CLIENT_ACK_FILE, tools::render_codex_client_ack(ack));
  } catch (const AppError& e) {
    spdlog::warn("记录 Codex 客户端提示的确认失败: {}", e.display());
    throw;
  }
}

std::variant<RestartOutcome, std::string> restart_codex_daemon() {
  auto ops = codex_client_ops();
  if (!scan_codex_clients(*ops).daemon_running) return RestartOutcome::NotRunning;
  std::uint64_t limit = tools::codex_daemon_restart_limit_secs(read_text(daemon_dir() / "settings.json"));
  auto ran = ops->run_restart(limit);
  if (auto* failure = std::get_if<std::string>(&ran)) return *failure;
  const auto& output = std::get<platform::CapturedOutput>(ran);
  return tools::interpret_codex_restart(output.exit_code, text::to_valid_utf8(output.out), text::to_valid_utf8(output.err));
}

}  // namespace vellmar::services::direct
