#include "shell/event_loop.h"

#include <spdlog/spdlog.h>

namespace vellmar::shell {

void EventLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (quit_code_) return;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

int EventLoop::run() {
  {
    std::lock_guard lock(mutex_);
    loop_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return quit_code_ || !jobs_.empty(); });
      if (quit_code_) {
        jobs_.clear();
        running_ = false;
        return *quit_code_;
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
  {
    std::lock_guard lock(mutex_);
    if (!quit_code_) quit_code_ = code;
  }
  cv_.notify_all();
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
