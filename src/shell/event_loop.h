// The desktop event loop stand-in: a queue of jobs run one at a time on the thread that calls run().
// Windows, the tray, run events and synchronous commands live on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vellmar::shell {

class EventLoop {
 public:
  // Queues `job`; jobs run in the order they were posted. Jobs posted after the loop ended are dropped.
  void post(std::function<void()> job);
  // Runs jobs until quit(); answers the code given to quit.
  int run();
  // Ends run() after the job in progress; later jobs are dropped.
  void quit(int code);
  bool on_loop_thread() const;
  bool running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::optional<int> quit_code_;
  std::thread::id loop_thread_;
  bool running_ = false;
};

}  // namespace vellmar::shell
