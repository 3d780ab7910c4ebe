#include "shell/event_loop.h"

#include <spdlog/spdlog.h>

namespace vellmar::shell {

void EventLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (!quit_code_) {
      jobs_.push_back(std::move(job));
      job = nullptr;
    }
  }
  cv_.notify_one();
  job = nullptr;  // dropped (the loop has ended), outside the lock
}

int EventLoop::run() {
  {
    std::lock_guard lock(mutex_);
    loop_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  for (;;) {
    std::function<void()> job;
    std::deque<std::function<void()>> dropped;  // destroyed outside the lock: they may post or quit
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return quit_code_ || !jobs_.empty(); });
      if (quit_code_) {
        dropped.swap(jobs_);
        running_ = false;
        int code = *quit_code_;
        lock.unlock();
        dropped.clear();
        return code;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      spdlog::error("[EventLoop] job failed: {}", e.what());
    } catch (...) {
      spdlog::error("[EventLoop] job failed with an unknown error");
    }
  }
}

void EventLoop::quit(int code) {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!quit_code_) quit_code_ = code;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  dropped.clear();  // outside the lock: a dropped job's clean-up may post or quit again
}

bool EventLoop::on_loop_thread() const {
  std::lock_guard lock(mutex_);
  return running_ && loop_thread_ == std::this_thread::get_id();
}

bool EventLoop::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace vellmar::shell
