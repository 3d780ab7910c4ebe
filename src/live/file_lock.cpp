#include "live/file_lock.h"

#include <exception>

#include <spdlog/spdlog.h>

namespace vellmar::live {

FileOpsGuard::FileOpsGuard(FileOpsLock& lock) : lock_(lock), uncaught_at_entry_(std::uncaught_exceptions()) {
  lock_.mutex_.lock();
  if (lock_.poisoned_) {
    lock_.poisoned_ = false;
    spdlog::warn("[sync_utils] Recovered file operation lock after a panic");
  }
}

FileOpsGuard::~FileOpsGuard() {
  if (std::uncaught_exceptions() > uncaught_at_entry_) lock_.poisoned_ = true;
  lock_.mutex_.unlock();
}

}  // namespace vellmar::live
