// Running Codex clients that still use an older model catalogue or login: the fingerprints of both, the
// generation histories and the acknowledgement in <home>/.vellmar, the stale-client check for the Codex
// stack record, and the restart of Codex's app-server daemon.
//
// The process listing, the daemon's start, the clock and the restart runner are reached through one
// replaceable holder (`codex_client_ops`); each operation takes it once at its start. Everything blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/process.h"
#include "tools/codex/codex_client_catalog.h"

namespace vellmar::services::direct {

using tools::CodexClientScan;
using tools::RestartOutcome;
using tools::StaleClients;

struct CodexClientOps {
  // A process table ("pid elapsed args" lines); none when the platform offers none. The default reads
  // the system's process table.
  std::function<std::optional<std::string>()> process_listing;
  // Whether the managed daemon runs, and its start in Unix milliseconds.
  std::function<std::pair<bool, std::uint64_t>()> daemon_start;
  // Milliseconds since the Unix epoch.
  std::function<std::uint64_t()> now_ms;
  // Runs "codex app-server daemon restart" with a time limit in seconds: its output, or a failure text.
  std::function<std::variant<platform::CapturedOutput, std::string>(std::uint64_t)> run_restart;
};

std::shared_ptr<const CodexClientOps> codex_client_ops();
void set_codex_client_ops(std::shared_ptr<const CodexClientOps> ops);
CodexClientOps default_codex_client_ops();

// ---- fingerprints

// SHA-256 of zq-varnel-model-catalog.json while config.toml's "model_catalog_json" names it; else "none".
std::string codex_catalog_fingerprint();
// SHA-256 of [account id, user identity] of auth.json while Codex keeps its login in that file.
std::optional<std::string> codex_login_fingerprint();
// The "staleRevision" of the current catalogue and login.
std::string codex_client_revision();

// ---- generations

// Appends the fingerprint to the history file in `dir` unless it is already the newest (then nothing is
// written); keeps 32. Answers the history after recording; a write failure is only logged.
tools::CodexGenerationHistory record_codex_client_generation(const std::filesystem::path& dir, std::string_view file_name,
                                                             std::string_view fingerprint, std::uint64_t now_ms);
// After Codex's files were written: the catalogue generation, and the login generation when there is a
// login, with one clock reading.
void record_codex_client_generations(const std::filesystem::path& dir);

// ---- clients

CodexClientScan scan_codex_clients(const CodexClientOps& ops);
// The managed daemon from app-server-daemon/daemon.pid: running only while the recorded process lives and
// started when the file says.
std::pair<bool, std::uint64_t> codex_daemon_start_ms();
// The stale clients for the stack record, or none. `check_catalog` false ignores catalogue changes.
std::optional<StaleClients> codex_stale_clients(const std::filesystem::path& dir, bool check_catalog);

// Records the current catalogue and login as acknowledged. Throws AppError when the file cannot be
// written, so the user learns that the notice will come back.
void acknowledge_codex_clients(const std::filesystem::path& dir);

// Restarts the running managed daemon ("notRunning" without running anything when it does not run), or
// answers the failure text.
std::variant<RestartOutcome, std::string> restart_codex_daemon();

}  // namespace vellmar::services::direct
