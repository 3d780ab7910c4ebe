#include "core/logging.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <system_error>

namespace vellmar::logging {

namespace {
constexpr const char* pattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";
}

void init_console() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_pattern(pattern);
  auto logger = std::make_shared<spdlog::logger>("vellmar", sink);
  logger->set_level(spdlog::level::warn);
  spdlog::set_default_logger(logger);
}

void init_file(const std::filesystem::path& logs_dir) {
  std::error_code ec;
  std::filesystem::create_directories(logs_dir, ec);
  auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((logs_dir / log_file_name).string(),
                                                                     5 * 1024 * 1024, 5);
  file->set_pattern(pattern);
  auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  err->set_pattern(pattern);
  err->set_level(spdlog::level::err);
  auto logger = std::make_shared<spdlog::logger>("vellmar", spdlog::sinks_init_list{file, err});
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::warn);
  spdlog::set_default_logger(logger);
}

void init_app_log(const std::filesystem::path& logs_dir) {
  auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((logs_dir / app_log_file_name).string(),
                                                                     app_log_max_bytes, app_log_rotated_files);
  file->set_pattern(pattern);
  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  console->set_pattern(pattern);
  auto logger = std::make_shared<spdlog::logger>("vellmar", spdlog::sinks_init_list{file, console});
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

bool set_level(std::string_view level) {
  static const std::pair<std::string_view, spdlog::level::level_enum> levels[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off}};
  for (auto& [name, lvl] : levels) {
    if (name == level) {
      spdlog::default_logger()->set_level(lvl);
      return true;
    }
  }
  return false;
}

void flush() { spdlog::default_logger()->flush(); }

}  // namespace vellmar::logging
