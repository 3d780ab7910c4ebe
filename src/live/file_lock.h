// File-operation locks: one per family of tool files, taken around every read-modify-write of that family.
//
// A lock guards no data. A guard released while an exception unwinds marks the lock as poisoned; the next
// taker clears the mark, logs "Recovered file operation lock after a panic" and goes on, so a writer that
// failed half-way never blocks the others.
#pragma once

#include <mutex>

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

// Waits for the lock as long as needed; never fails.
inline FileOpsGuard lock_file_ops(FileOpsLock& lock) { return FileOpsGuard(lock); }

}  // namespace vellmar::live
