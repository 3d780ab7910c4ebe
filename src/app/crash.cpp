#include "app/crash.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <typeinfo>

#include <fmt/format.h>

#include "core/atomic_write.h"
#include "core/paths.h"

namespace vellmar::app {

namespace fs = std::filesystem;

namespace {

std::mutex dir_mutex;
std::optional<fs::path> recorded_dir;
pthread_t main_thread{};
bool main_thread_known = false;
std::string process_comm;
std::terminate_handler previous_terminate = nullptr;
std::atomic<bool> reporting{false};

#if defined(__x86_64__)
constexpr const char* arch_name = "x86_64";
#elif defined(__aarch64__)
constexpr const char* arch_name = "aarch64";
#else
constexpr const char* arch_name = "unknown";
#endif

std::string thread_name() {
  if (main_thread_known && pthread_equal(pthread_self(), main_thread)) return "main";
  char buf[32] = {};
  // Threads nobody named carry the process's own name.
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || !buf[0] || process_comm == buf) return "unnamed";
  return buf;
}

std::string demangle_frame(const char* symbol) {
  // "binary(mangled+0x1f) [0xaddr]": demangle the part between '(' and '+'.
  std::string s = symbol;
  auto open = s.find('(');
  auto plus = s.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  char* out = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !out) return s;
  std::string result = s.substr(0, open + 1) + out + s.substr(plus);
  std::free(out);
  return result;
}

void report(std::string_view message, std::string_view file, std::uint32_t line, std::uint32_t column) {
  CrashInfo info;
  info.time = crash_time_text(std::chrono::system_clock::now());
  try {
    info.system_info = system_info_text();
  } catch (...) {
    info.system_info = "Failed to get system info";
  }
  info.message = std::string(message);
  info.file = std::string(file);
  info.line = line;
  info.column = column;
  info.backtrace = capture_backtrace();
  std::string text = build_crash_report(info);
  fs::path log_path = crash_log_dir() / "crash.log";
  if (append_crash_report(log_path, text)) {
    std::string note = fmt::format("\n[ZQ-Varnel] Crash log saved to: {}\n", log_path.string());
    (void)!write(STDERR_FILENO, note.data(), note.size());
  }
  text += '\n';
  (void)!write(STDERR_FILENO, text.data(), text.size());
}

void on_terminate() {
  if (!reporting.exchange(true)) {
    std::string message = "terminate called without an active exception";
    if (auto ex = std::current_exception()) {
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
        // Not a text payload: the one-line rendering of the whole failure.
        const std::type_info* type = abi::__cxa_current_exception_type();
        int status = 0;
        char* name = type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr;
        message = fmt::format("terminate called after throwing an instance of '{}'",
                              name ? name : (type ? type->name() : "unknown"));
        std::free(name);
      }
    }
    report(message, "<unknown>", 0, 0);
  }
  if (previous_terminate) previous_terminate();
  std::abort();
}

void on_fatal_signal(int sig) {
  // Restore the default first, so that a fault inside the report ends the process.
  signal(sig, SIG_DFL);
  if (!reporting.exchange(true)) {
    const char* name = sigabbrev_np(sig);
    report(fmt::format("fatal signal SIG{} ({})", name ? name : "?", sig), "<unknown>", 0, 0);
  }
  raise(sig);
}

}  // namespace

std::string build_crash_report(const CrashInfo& info) {
  const std::string separator(80, '=');
  const std::string rule(40, '-');
  std::string location = fmt::format("File: {}\n         Line: {}\n         Column: {}", info.file, info.line, info.column);
  std::string out;
  out += "\n" + separator + "\n[CRASH REPORT] " + info.time + "\n" + separator + "\n\n";
  out += rule + "\nSystem Information\n" + rule + "\n" + info.system_info + "\n\n";
  out += rule + "\nError Details\n" + rule + "\nMessage: " + info.message + "\n\nLocation: " + location + "\n\n";
  out += rule + "\nStack Trace (Backtrace)\n" + rule + "\n" + info.backtrace + "\n\n" + separator + "\n";
  return out;
}

std::string crash_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  if (since.count() < 0) return "unknown";
  auto secs = duration_cast<seconds>(since);
  auto ms = duration_cast<milliseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  char buf[64];
  if (localtime_r(&tt, &tm) && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) > 0)
    return fmt::format("{}.{:03}", buf, ms);
  return fmt::format("unix:{}.{:03}", secs.count(), ms);
}

std::string system_info_text() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  std::string cwd_text = ec ? std::string("unknown") : cwd.string();
  long tid = syscall(SYS_gettid);
  return fmt::format("OS: {} ({})\nArch: {}\nApp Version: {}\nWorking Dir: {}\nThread: {} (ID: ThreadId({}))",
                     "linux", "unix", arch_name, VELLMAR_VERSION, cwd_text, thread_name(), tid);
}

std::string capture_backtrace() {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '\n';
    out += fmt::format("{:4}: {}", i, symbols ? demangle_frame(symbols[i]) : fmt::format("{}", frames[i]));
  }
  std::free(symbols);
  return out;
}

void set_crash_log_dir(const fs::path& dir) {
  std::lock_guard lock(dir_mutex);
  if (!recorded_dir) recorded_dir = dir;
}

fs::path crash_log_dir() {
  {
    std::lock_guard lock(dir_mutex);
    if (recorded_dir) return *recorded_dir;
  }
  return paths::get_home_dir() / ".vellmar";
}

void rotate_crash_log(const fs::path& log_path) {
  std::error_code ec;
  auto size = fs::file_size(log_path, ec);
  if (ec || size < crash_log_rotate_bytes) return;
  for (int i = 2; i >= 1; --i) {
    fs::path source = i == 2 ? fs::path(log_path.string() + ".1") : log_path;
    fs::path target = fs::path(log_path.string() + "." + std::to_string(i));
    if (!fs::exists(source, ec)) continue;
    if (fs::exists(target, ec) && !fs::remove(target, ec)) return;
    fs::rename(source, target, ec);
    if (ec) return;
  }
}

bool append_crash_report(const fs::path& log_path, std::string_view report) {
  try {
    vellmar::fs::create_parent_dirs(log_path.parent_path(), 0600);
  } catch (...) {
    // The open below fails too and says so to the caller; a crash report has no one else to tell.
  }
  rotate_crash_log(log_path);
  // Owner-only: a report carries paths and messages of the user's work.
  int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  for (std::string_view rest = report; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

void install_panic_hook() {
  main_thread = pthread_self();
  main_thread_known = true;
  char buf[32] = {};
  if (pthread_getname_np(main_thread, buf, sizeof buf) == 0) process_comm = buf;
  previous_terminate = std::set_terminate(on_terminate);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

void panic(std::string_view message, std::source_location where) {
  if (!reporting.exchange(true))
    report(message, where.file_name(), static_cast<std::uint32_t>(where.line()),
           static_cast<std::uint32_t>(where.column()));
  std::abort();
}

}  // namespace vellmar::app
