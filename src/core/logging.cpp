#include "core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <system_error>

#include "core/atomic_write.h"

namespace vellmar::logging {

namespace {
constexpr const char* pattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";
}

std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> private_rotating_sink(const std::filesystem::path& logs_dir,
                                                                            std::string_view file_name,
                                                                            std::size_t max_bytes,
                                                                            std::size_t max_files) {
  // The data directory and its log folder are private; missing ones are made 0700 (existing ones keep
  // their mode). The sink would otherwise create the folder with the default mode itself.
  fs::create_parent_dirs(logs_dir, 0600);
  spdlog::file_event_handlers handlers;
  // The log file (the current one after every rotation too) is created 0600 before the sink opens it,
  // so it is never readable by others, not even for a moment; a file left wider by an older run is
  // narrowed when it is opened. Rotated files are renames of it and keep its mode.
  handlers.before_open = [](const spdlog::filename_t& name) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  };
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    struct stat st {};
    int fd = ::fileno(file);
    if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0600);
  };
  return std::make_shared<spdlog::sinks::rotating_file_sink_mt>((logs_dir / file_name).string(), max_bytes,
                                                                max_files, false, handlers);
}

void init_console() {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_pattern(pattern);
  auto logger = std::make_shared<spdlog::logger>("vellmar", sink);
  logger->set_level(spdlog::level::warn);
  spdlog::set_default_logger(logger);
}

void init_file(const std::filesystem::path& logs_dir) {
  auto file = private_rotating_sink(logs_dir, log_file_name, 5 * 1024 * 1024, 5);
  file->set_pattern(pattern);
  auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  err->set_pattern(pattern);
  err->set_level(spdlog::level::err);
  auto logger = std::make_shared<spdlog::logger>("vellmar", spdlog::sinks_init_list{file, err});
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::warn);
  spdlog::set_default_logger(logger);
}

void init_app_log(const std::filesystem::path& logs_dir, spdlog::level::level_enum console_level) {
  auto file = private_rotating_sink(logs_dir, app_log_file_name, app_log_max_bytes, app_log_rotated_files);
  file->set_pattern(pattern);
  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  console->set_pattern(pattern);
  console->set_level(console_level);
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
