// Crash reports: an unrecoverable failure (a `panic`, an exception nothing handles, a fatal signal)
// appends one report to "crash.log" in the crash directory and repeats it on stderr.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace vellmar::app {

inline constexpr std::uintmax_t crash_log_rotate_bytes = 5 * 1024 * 1024;

struct CrashInfo {
  std::string time;         // crash_time_text
  std::string system_info;  // system_info_text
  std::string message;
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string backtrace;
};

// The report block, exactly as it is appended to the log.
std::string build_crash_report(const CrashInfo& info);
// Local "%Y-%m-%d %H:%M:%S.mmm"; "unix:{s}.{ms:03}" when the local time cannot be formatted; "unknown"
// before 1970.
std::string crash_time_text(std::chrono::system_clock::time_point t);
// "OS: linux (unix)\nArch: ...\nApp Version: ...\nWorking Dir: ...\nThread: name (ID: ThreadId(n))" of the
// calling thread.
std::string system_info_text();
// The calling thread's stack, one frame per line.
std::string capture_backtrace();

// Records the crash directory once; later calls keep the first value.
void set_crash_log_dir(const std::filesystem::path& dir);
// The recorded directory, else ".vellmar" in the home directory.
std::filesystem::path crash_log_dir();

// Rotates "crash.log" (at >= 5 MiB: .1 -> .2, log -> .1; the first failing step ends the rotation).
void rotate_crash_log(const std::filesystem::path& log_path);
// Creates the directory, rotates and appends `report` in one write. True when the file was opened.
bool append_crash_report(const std::filesystem::path& log_path, std::string_view report);

// Installs the terminate handler and the fatal-signal handlers that write reports. Call first in main.
void install_panic_hook();

// Writes a crash report for a failed invariant and aborts the process.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace vellmar::app
