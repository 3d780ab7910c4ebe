// Starting other programs: always an argument vector (never a shell line), other descriptors closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace vellmar::platform {

// Starts argv[0] (looked up in PATH) in its own session and reaps it in the background. Answers its pid.
// Throws AppError when it cannot be started.
pid_t spawn_detached(const std::vector<std::string>& argv,
                     const std::optional<std::filesystem::path>& cwd = std::nullopt);

// A started child whose standard input and output are pipes to us and whose standard error goes to the
// null device. It leads a process group of its own, so that killing the group stops everything it
// started (unless a grandchild leaves the group on purpose).
struct PipedChild {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end, owned by the caller
  int stdout_fd = -1;  // read end, owned by the caller
};

// Starts `program` (a path, or a bare name looked up in our own PATH) with `argv` (argv[0] included) and
// exactly the environment `env` ("NAME=value" entries). The descriptors are non-blocking and close-on-exec.
// Throws AppError with the operating system's error when the program cannot be started (not found,
// working directory missing, access denied).
PipedChild spawn_piped(const std::string& program, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env,
                       const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Kills the child's whole process group at once, then reaps the child on a background thread.
// Never waits; never fails.
void kill_process_group_and_reap(pid_t pid);

// Whether a script launcher (npx, npm, node, ...) named as a program's command must be started through
// "cmd /c": Windows runs those launchers as batch scripts that only its command interpreter can start.
// Tool files written here hold commands for this system, where the rule does not apply: always false.
bool wraps_launchers_in_cmd();

// What a program that ran to its end wrote, and its exit code (-1 when a signal ended it).
struct CapturedOutput {
  std::string out;
  std::string err;
  int exit_code = -1;
};

// Runs `program` (a bare name is looked up in our PATH) with `args` (argv[0] excluded), our environment plus
// `extra_env`, standard input from the null device and both outputs captured. None when `limit` passed:
// the child's process group is then killed. Throws AppError when it cannot be started.
std::optional<CapturedOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                           const std::vector<std::pair<std::string, std::string>>& extra_env,
                                           std::chrono::milliseconds limit);

// When a running process started, in milliseconds since the Unix epoch (to the system clock tick); none
// when there is no such process or it has already ended.
std::optional<std::uint64_t> process_start_unix_ms(pid_t pid);

// A running process as the system's process table shows it.
struct ProcessEntry {
  pid_t pid = 0;
  std::uint64_t start_unix_ms = 0;  // to the system clock tick
  std::vector<std::string> argv;    // the command line, never empty
};
// The running processes that have a command line (kernel threads left out), in no particular order; none
// when the system offers no process table.
std::optional<std::vector<ProcessEntry>> list_processes();

// Replaces the current process with a new run of this executable and the given arguments. Returns only
// on failure (the error is logged).
void exec_self(const std::vector<std::string>& argv);

}  // namespace vellmar::platform
