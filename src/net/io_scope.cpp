#include "net/io_scope.h"

namespace vellmar::net {

std::size_t IoScope::add(std::function<void()> closer) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      closers_.emplace(next_, std::move(closer));
      return next_++;
    }
  }
  closer();
  return static_cast<std::size_t>(-1);
}

void IoScope::remove(std::size_t key) {
  std::lock_guard lock(mutex_);
  closers_.erase(key);
}

void IoScope::close_all() {
  std::map<std::size_t, std::function<void()>> closers;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    closers.swap(closers_);
  }
  for (auto& [key, closer] : closers) {
    try {
      closer();
    } catch (...) {
      // A closer that fails has nothing left to close.
    }
  }
}

bool IoScope::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace vellmar::net
