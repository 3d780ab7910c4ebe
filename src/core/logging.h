// Program log: spdlog with a rotating file under the data dir's `logs` once a data dir exists;
// before that (and in `invoke`) warnings go to stderr so stdout stays clean for answers.
#pragma once

#include <filesystem>
#include <string_view>

#include <spdlog/spdlog.h>

namespace vellmar::logging {

inline constexpr std::string_view log_file_name = "vellmar.log";

// Idempotent: installs the stderr logger (level warn).
void init_console();
// The application's log: "{logs_dir}/zq-varnel.log", rotated at 20 MiB keeping 4 older files, local time,
// plus the console (stderr, so stdout stays free for the UI address and answers). Every sink passes
// everything; the logger's level is the one process-wide maximum (set_level), so a change takes effect
// at once. The level starts at info. Throws spdlog's exception when the file cannot be opened.
inline constexpr std::string_view app_log_file_name = "zq-varnel.log";
inline constexpr std::size_t app_log_max_bytes = 20 * 1024 * 1024;
inline constexpr std::size_t app_log_rotated_files = 4;
void init_app_log(const std::filesystem::path& logs_dir);
// Switches the default logger to "{logs_dir}/vellmar.log" (5 MiB x 5 files), keeping stderr for errors.
void init_file(const std::filesystem::path& logs_dir);
// "trace" | "debug" | "info" | "warn" | "error" | "off"; unknown texts leave the level as it is.
bool set_level(std::string_view level);
// Flushes every sink.
void flush();

}  // namespace vellmar::logging
