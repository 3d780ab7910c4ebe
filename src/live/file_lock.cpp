#include "live/file_lock.h"

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

namespace vellmar::live {

namespace {

// The key of a file: its path with symbolic links resolved as far as they exist, else the absolute,
// lexically normal path.
std::string file_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec || resolved.empty()) {
    std::error_code ignored;
    resolved = std::filesystem::absolute(path, ignored).lexically_normal();
    if (resolved.empty()) resolved = path.lexically_normal();
  }
  return resolved.string();
}

}  // namespace

FileOpsLock& file_ops_lock_for(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<FileOpsLock>> registry;
  std::string key = file_key(path);
  std::lock_guard guard(registry_mutex);
  std::unique_ptr<FileOpsLock>& lock = registry[std::move(key)];
  if (!lock) lock = std::make_unique<FileOpsLock>();
  return *lock;
}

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
