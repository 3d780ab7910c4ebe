// Running Codex clients that started before the model catalogue or the login changed, as pure data: the
// fingerprints' forms, the generation histories, the staleness rules, the process-listing reader, the
// acknowledgement record and the daemon restart's time limit and answer.
//
// The flows (files, clock, processes) live in services/direct/codex_client_catalog.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"

namespace vellmar::tools {

inline constexpr std::string_view CODEX_CATALOG_HISTORY_FILE = "codex-catalog-history.json";
inline constexpr std::string_view CODEX_LOGIN_HISTORY_FILE = "codex-login-history.json";
inline constexpr std::string_view CODEX_CLIENT_ACK_FILE = "codex-client-ack.json";
inline constexpr std::string_view CODEX_NO_CATALOG_FINGERPRINT = "none";
inline constexpr std::size_t CODEX_GENERATION_HISTORY_LIMIT = 32;
// A client that started less than this after a generation came into force is judged by the one before.
inline constexpr std::uint64_t CODEX_GENERATION_SETTLE_MS = 2000;

// When a fingerprint came into force.
struct CodexGeneration {
  std::string fingerprint;
  std::uint64_t since_ms = 0;
  bool operator==(const CodexGeneration&) const = default;
};
using CodexGenerationHistory = std::vector<CodexGeneration>;  // oldest first

// Throws std::runtime_error when the text is not an array of {"fingerprint", "sinceMs"} objects.
CodexGenerationHistory parse_codex_generation_history(std::string_view text);
// Pretty, two spaces, keys sorted.
std::string render_codex_generation_history(const CodexGenerationHistory& history);
// Appends the fingerprint unless it already is the newest, keeping the newest 32; answers whether the
// history changed.
bool append_codex_generation(CodexGenerationHistory& history, std::string_view fingerprint, std::uint64_t now_ms);

// The state the user last acknowledged.
struct CodexClientAck {
  std::string catalog;
  std::optional<std::string> login;
  bool operator==(const CodexClientAck&) const = default;
};
// Throws std::runtime_error when "catalog" is missing or a member has the wrong type.
CodexClientAck parse_codex_client_ack(std::string_view text);
std::string render_codex_client_ack(const CodexClientAck& ack);

// What is known of the running clients.
struct CodexClientScan {
  bool daemon_running = false;
  std::uint64_t daemon_started_ms = 0;
  std::vector<std::uint64_t> other_client_starts;
  bool unverified = false;  // no process listing: other clients were not seen
};

// The "staleClients" member of the Codex stack record.
struct StaleClients {
  bool daemon = false;
  bool others = false;
  bool auth = false;
  bool unverified = false;
  bool operator==(const StaleClients&) const = default;
  json::value to_json() const;
};

// Whether a client that started at `start_ms` runs on an older generation than `current`: judged by the
// newest generation it started at least 2 s after; one older than every generation is stale unless the
// current fingerprint is "none".
bool started_on_stale_generation(const CodexGenerationHistory& history, std::string_view current, std::uint64_t start_ms);
// (daemon stale, others stale), or none when neither is.
std::optional<std::pair<bool, bool>> stale_client_flags(const CodexGenerationHistory& history, std::string_view current,
                                                        const CodexClientScan& scan);

// Lowercase hex SHA-256 of the compact array [account id, identity or null].
std::string codex_login_fingerprint_of(std::string_view account_id, const std::optional<std::string>& identity);
// Lowercase hex SHA-256 of "{catalog}\n" followed by None or Some("{login}").
std::string codex_client_revision_of(std::string_view catalog, const std::optional<std::string>& login);

// "pid" (below 2^32) and "processStartTime" (decimal digits, 64 bits) of app-server-daemon/daemon.pid.
struct CodexDaemonPid {
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> start_time;  // Windows FILETIME ticks; none when absent or malformed
};
std::optional<CodexDaemonPid> parse_codex_daemon_pid(std::string_view text);

// Reads a process table of lines "pid elapsed args..." ([DD-]MM:SS or [DD-]HH:MM:SS) into the scan:
// app-server processes of an executable named codex, the managed daemon recognised by `daemon_pid`,
// management commands ("app-server proxy|daemon") and plugin processes under `codex_dir`/plugins left
// out. Sets `unverified` false.
void read_codex_process_listing(std::string_view listing, std::uint64_t now_ms, std::optional<std::uint32_t> daemon_pid,
                                const std::filesystem::path& codex_dir, CodexClientScan& scan);

// The restart's time limit from app-server-daemon/settings.json (none: no file): min(g, 300) + 75 for a
// non-negative integer "shutdownGraceSeconds" g, else 135.
std::uint64_t codex_daemon_restart_limit_secs(const std::optional<std::string>& settings_text);

enum class RestartOutcome { Restarted, NotRunning };
std::string_view restart_outcome_text(RestartOutcome outcome);
// The answer of "codex app-server daemon restart" from its exit code and decoded output, or the failure
// text of a non-zero exit.
std::variant<RestartOutcome, std::string> interpret_codex_restart(int exit_code, std::string_view out, std::string_view err);

}  // namespace vellmar::tools
