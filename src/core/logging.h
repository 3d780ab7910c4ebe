// Program log: spdlog with a rotating file under the data dir's `logs` once a data dir exists;
// before that (and in `invoke`) warnings go to stderr so stdout stays clean for answers.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

namespace vellmar::logging {

inline constexpr std::string_view log_file_name = "vellmar.log";

// Idempotent: installs the stderr logger (level warn).
void init_console();
// The application's log: "{logs_dir}/zq-varnel.log", rotated at 20 MiB keeping 4 older files, local time,
// plus the console (stderr, so stdout stays free for the UI address and answers). The file passes
// everything, the console what `console_level` lets through (`invoke` keeps it at warn so its stderr
// holds only what matters); the logger's level is the one process-wide maximum (set_level), so a change
// takes effect at once. The level starts at info. Missing folders are created 0700 and the log files
// 0600. Throws spdlog's exception (or AppError for the folder) when the file cannot be opened.
inline constexpr std::string_view app_log_file_name = "zq-varnel.log";
inline constexpr std::size_t app_log_max_bytes = 20 * 1024 * 1024;
inline constexpr std::size_t app_log_rotated_files = 4;
void init_app_log(const std::filesystem::path& logs_dir,
                  spdlog::level::level_enum console_level = spdlog::level::trace);
// A rotating file sink for "{logs_dir}/{file_name}" whose files are owner-only: missing folders up to
// `logs_dir` are made 0700, the log file is created 0600 before each open (also after a rotation) and an
// existing wider one is narrowed. Throws as `init_app_log`.
std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> private_rotating_sink(const std::filesystem::path& logs_dir,
                                                                            std::string_view file_name,
                                                                            std::size_t max_bytes,
                                                                            std::size_t max_files);
// Switches the default logger to "{logs_dir}/vellmar.log" (5 MiB x 5 files), keeping stderr for errors.
void init_file(const std::filesystem::path& logs_dir);
// "trace" | "debug" | "info" | "warn" | "error" | "off"; unknown texts leave the level as it is.
bool set_level(std::string_view level);
// Flushes every sink.
void flush();

}  // namespace vellmar::logging
