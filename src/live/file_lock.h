// File-operation locks: one per family of tool files, taken around every read-modify-write of that family.
//
// A lock guards no data. A guard released while an exception unwinds marks the lock as poisoned; the next
// taker clears the mark, logs "Recovered file operation lock after a panic" and goes on, so a writer that
// failed half-way never blocks the others. Writers whose errors are AppError exceptions take the lock with
// `with_file_ops_lock`, which keeps such ordinary failures from counting as faults.
#pragma once

#include <exception>
#include <filesystem>
#include <mutex>

#include "core/error.h"
#include "formats/live_patch_error.h"

namespace vellmar::live {

class FileOpsLock {
 public:
  FileOpsLock() = default;
  FileOpsLock(const FileOpsLock&) = delete;
  FileOpsLock& operator=(const FileOpsLock&) = delete;

 private:
  friend class FileOpsGuard;
  std::mutex mutex_;
  bool poisoned_ = false;  // read and written only while `mutex_` is held
};

class [[nodiscard]] FileOpsGuard {
 public:
  explicit FileOpsGuard(FileOpsLock& lock);
  ~FileOpsGuard();
  FileOpsGuard(const FileOpsGuard&) = delete;
  FileOpsGuard& operator=(const FileOpsGuard&) = delete;

 private:
  FileOpsLock& lock_;
  int uncaught_at_entry_;
};

// The lock of one file, created on first use and kept for the life of the process. Two paths that name the
// same file (relative or absolute, with "." or "..", or through a symbolic link that exists) give the same
// lock. Writers of a file that has no family lock of its own take this one around each read-modify-write,
// so two writers on two threads never both edit the same earlier content. Never fails.
FileOpsLock& file_ops_lock_for(const std::filesystem::path& path);

// Waits for the lock as long as needed; never fails.
inline FileOpsGuard lock_file_ops(FileOpsLock& lock) { return FileOpsGuard(lock); }

// Runs `fn` under the lock. An error it reports (AppError or LivePatchError) is a result, not a fault: it
// is rethrown after the lock is released, so it does not poison the lock. Any other exception leaves the
// lock poisoned.
template <typename Fn>
auto with_file_ops_lock(FileOpsLock& lock, Fn&& fn) -> decltype(fn()) {
  std::exception_ptr error;
  {
    auto guard = lock_file_ops(lock);
    try {
      return fn();
    } catch (const AppError&) {
      error = std::current_exception();
    } catch (const formats::LivePatchError&) {
      error = std::current_exception();
    }
  }
  std::rethrow_exception(error);
}

}  // namespace vellmar::live
