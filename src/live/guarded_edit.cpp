#include "live/guarded_edit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/text.h"

namespace vellmar::live {

namespace sfs = std::filesystem;

std::optional<std::string> read_optional_file_bytes(const sfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw AppError::io(path, std::error_code(errno, std::generic_category()));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw AppError::io(path, std::error_code(err, std::generic_category()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_optional_text_file(const sfs::path& path) {
  std::optional<std::string> out = read_optional_file_bytes(path);
  if (!out) return out;
  if (!text::is_valid_utf8(*out)) throw AppError::io(path, std::make_error_code(std::errc::illegal_byte_sequence));
  return out;
}

void restore_file_snapshot(const FileSnapshot& snapshot) {
  if (snapshot.written) {
    std::optional<std::string> now = read_optional_text_file(snapshot.path);
    if (now != *snapshot.written)
      throw AppError::conflict(fmt::format("Config changed after ZQ Varnel wrote it; refusing to roll back {}",
                                           path_display(snapshot.path)));
  }
  if (!snapshot.previous) {
    std::error_code ec;
    sfs::remove(snapshot.target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw AppError::io(snapshot.target, ec);
    return;
  }
  fs::atomic_write(snapshot.path, *snapshot.previous);
}

void rollback_after_panic(const std::function<void()>& rollback) {
  try {
    rollback();
  } catch (const AppError& e) {
    spdlog::error("[sync_utils] Rollback after panic failed: {}", e.display());
  } catch (const formats::LivePatchError& e) {
    spdlog::error("[sync_utils] Rollback after panic failed: {}", e.into_app_error().display());
  } catch (...) {
    // Contained: the first fault is the one that goes on.
  }
}

void guarded_file_edit(const sfs::path& path, const std::function<void()>& edit, const std::function<void()>& step) {
  FileSnapshot snapshot;
  snapshot.path = path;
  snapshot.target = fs::resolve_write_target(path);
  snapshot.previous = read_optional_text_file(path);

  bool edit_failed = false;
  std::optional<AppError> failure;
  try {
    finish_or_rollback(
        [&] {
          try {
            edit();
          } catch (const AppError&) {
            edit_failed = true;
            throw;
          } catch (const formats::LivePatchError&) {
            edit_failed = true;
            throw;
          }
          snapshot.written = read_optional_text_file(path);
          step();
        },
        [&] { restore_file_snapshot(snapshot); });
    return;
  } catch (const AppError& e) {
    if (edit_failed) throw;
    failure = e;
  }
  try {
    restore_file_snapshot(snapshot);
  } catch (const AppError& restore) {
    throw AppError::message(fmt::format("Config update failed ({}); restoring {} also failed: {}", failure->display(),
                                        path_display(path), restore.display()));
  }
  throw *failure;
}

void locked_guarded_file_edit(FileOpsLock& lock, const sfs::path& path, const std::function<void()>& edit,
                              const std::function<void()>& step) {
  with_file_ops_lock(lock, [&] { guarded_file_edit(path, edit, step); });
}

}  // namespace vellmar::live
