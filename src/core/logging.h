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
// Switches the default logger to "{logs_dir}/vellmar.log" (5 MiB x 5 files), keeping stderr for errors.
void init_file(const std::filesystem::path& logs_dir);
// "trace" | "debug" | "info" | "warn" | "error" | "off"; unknown texts leave the level as it is.
bool set_level(std::string_view level);
// Flushes every sink.
void flush();

}  // namespace vellmar::logging
