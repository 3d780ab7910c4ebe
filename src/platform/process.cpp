#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <array>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <fstream>
#include <sstream>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"

extern char** environ;

namespace vellmar::platform {

namespace {
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

void close_fds(std::initializer_list<int> fds) {
  for (int fd : fds) ::close(fd);
}

// Two fresh close-on-exec pipes, ends [read, write] each; both closed when the second cannot be made.
void open_two_pipes(int (&a)[2], int (&b)[2]) {
  if (::pipe2(a, O_CLOEXEC) != 0) throw AppError::io_context("pipe", std::error_code(errno, std::generic_category()));
  if (::pipe2(b, O_CLOEXEC) != 0) {
    int err = errno;
    close_fds({a[0], a[1]});
    throw AppError::io_context("pipe", std::error_code(err, std::generic_category()));
  }
}

// Starts `program` (searched on PATH unless it names a path) in a process group of its own, with a clean
// signal mask, no descriptors beyond 0 to 2, and `stdio` as its standard input, output and error (-1:
// /dev/null). With `default_sigpipe` the child gets SIGPIPE's default action back. `label` names the
// program in the error.
pid_t spawn_in_group(const std::string& program, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, const std::optional<std::filesystem::path>& cwd,
                     const std::array<int, 3>& stdio, bool default_sigpipe, std::string_view label) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int target = 0; target < 3; ++target) {
    if (stdio[target] >= 0) posix_spawn_file_actions_adddup2(&actions, stdio[target], target);
    else posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK;
  sigset_t defaults;
  sigemptyset(&defaults);
  if (default_sigpipe) {
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, flags);
  auto args = c_argv(argv);
  auto envp = c_argv(env);
  pid_t pid = 0;
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), envp.data())
               : posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    throw AppError::io_context(fmt::format("启动 {} 失败", label), std::error_code(rc, std::generic_category()));
  return pid;
}
}  // namespace

pid_t spawn_detached(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& cwd) {
  if (argv.empty()) throw AppError::invalid_input("empty command");
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  // The application blocks its termination signals for its own signal thread; children start clean.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  auto args = c_argv(argv);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    throw AppError::io_context(fmt::format("启动 {} 失败", argv[0]), std::error_code(rc, std::generic_category()));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

PipedChild spawn_piped(const std::string& program, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env, const std::optional<std::filesystem::path>& cwd) {
  if (argv.empty() || program.empty()) throw AppError::invalid_input("empty command");
  // A child that exits while we still write to it must fail the write, not end this process.
  static const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;
  int in_pipe[2];
  int out_pipe[2];
  open_two_pipes(in_pipe, out_pipe);
  pid_t pid = 0;
  try {
    pid = spawn_in_group(program, argv, env, cwd, {in_pipe[0], out_pipe[1], -1}, true, argv[0]);
  } catch (...) {
    close_fds({in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]});
    throw;
  }
  close_fds({in_pipe[0], out_pipe[1]});
  for (int fd : {in_pipe[1], out_pipe[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return PipedChild{pid, in_pipe[1], out_pipe[0]};
}

void kill_process_group_and_reap(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<CapturedOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                           const std::vector<std::pair<std::string, std::string>>& extra_env,
                                           std::chrono::milliseconds limit) {
  if (program.empty()) throw AppError::invalid_input("empty command");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra_env) replaced = replaced || entry.substr(0, entry.find('=')) == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra_env) env.push_back(name + "=" + value);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  int out_pipe[2];
  int err_pipe[2];
  open_two_pipes(out_pipe, err_pipe);
  pid_t pid = 0;
  try {
    pid = spawn_in_group(program, argv, env, std::nullopt, {-1, out_pipe[1], err_pipe[1]}, false, program);
  } catch (...) {
    close_fds({out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]});
    throw;
  }
  close_fds({out_pipe[1], err_pipe[1]});
  CapturedOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  bool timed_out = false;
  char buf[8192];
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (timed_out) {
    kill_process_group_and_reap(pid);
    return std::nullopt;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// Boot time in Unix seconds and clock ticks per second; none when /proc does not tell.
std::optional<std::pair<std::uint64_t, std::uint64_t>> boot_and_hz() {
  std::ifstream proc_stat("/proc/stat");
  std::string line;
  std::uint64_t boot = 0;
  while (std::getline(proc_stat, line))
    if (line.rfind("btime ", 0) == 0) boot = std::strtoull(line.c_str() + 6, nullptr, 10);
  long hz = ::sysconf(_SC_CLK_TCK);
  if (boot == 0 || hz <= 0) return std::nullopt;
  return std::make_pair(boot, static_cast<std::uint64_t>(hz));
}

// The start of a live process in clock ticks after boot (field 22 of /proc/<pid>/stat).
std::optional<std::uint64_t> start_ticks(const std::string& pid_dir) {
  std::ifstream stat(pid_dir + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return std::nullopt;
  // Fields after the command name (which may hold blanks) start after its closing parenthesis.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // fields[0] is the state (field 3).
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  return std::strtoull(fields[19].c_str(), nullptr, 10);
}

}  // namespace

std::optional<std::uint64_t> process_start_unix_ms(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto ticks = start_ticks("/proc/" + std::to_string(pid));
  auto clock = boot_and_hz();
  if (!ticks || !clock) return std::nullopt;
  return clock->first * 1000 + *ticks * 1000 / clock->second;
}

std::optional<std::vector<ProcessEntry>> list_processes() {
  auto clock = boot_and_hz();
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec || !clock) return std::nullopt;
  std::vector<ProcessEntry> out;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    // A process may end between the directory read and these reads: it is then left out.
    auto ticks = start_ticks(entry.path().string());
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    if (!ticks || !cmdline) continue;
    std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    ProcessEntry process;
    process.pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    process.start_unix_ms = clock->first * 1000 + *ticks * 1000 / clock->second;
    std::size_t start = 0;
    while (start < raw.size()) {
      std::size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      process.argv.emplace_back(raw.substr(start, end - start));
      start = end + 1;
    }
    // Kernel threads have no command line.
    if (process.argv.empty()) continue;
    out.push_back(std::move(process));
  }
  return out;
}

bool wraps_launchers_in_cmd() { return false; }

void exec_self(const std::vector<std::string>& argv) {
  auto args = c_argv(argv);
  ::execv("/proc/self/exe", args.data());
  spdlog::error("[Process] 重新启动失败: {}", std::error_code(errno, std::generic_category()).message());
}

}  // namespace vellmar::platform
