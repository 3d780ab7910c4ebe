#include "core/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

namespace vellmar::runtime {

namespace asio = boost::asio;

namespace {
void run_guarded(const std::function<void()>& task, const char* where) {
  try {
    task();
  } catch (const std::exception& e) {
    spdlog::error("[Runtime] {} task failed: {}", where, e.what());
  } catch (...) {
    spdlog::error("[Runtime] {} task failed with an unknown error", where);
  }
}
}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  asio::thread_pool blocking;
  std::vector<std::thread> threads;
  std::mutex mutex;
  bool stopped = false;

  explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(blocking_threads == 0 ? 1 : blocking_threads)) {
  if (async_threads == 0) async_threads = 1;
  for (std::size_t i = 0; i < async_threads; ++i) {
    impl_->threads.emplace_back([io = &impl_->io] {
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception& e) {
          spdlog::error("[Runtime] handler escaped with: {}", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

asio::io_context& Runtime::io() { return impl_->io; }

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->io, [task = std::move(task)] { run_guarded(task, "async"); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(impl_->blocking, [task = std::move(task)] { run_guarded(task, "blocking"); });
}

void Runtime::shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
  impl_->blocking.stop();
  impl_->blocking.join();
}

}  // namespace vellmar::runtime
