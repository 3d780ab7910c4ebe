// The asynchronous runtime: one io_context run by a small thread pool, and a separate pool for blocking
// database and file work. Tasks that throw are caught at their entry and logged; nothing else sees them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace vellmar::runtime {

class Runtime {
 public:
  Runtime(std::size_t async_threads = 4, std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();
  // Runs `task` on the runtime's threads.
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool.
  void spawn_blocking(std::function<void()> task);
  // Stops both pools and joins their threads; pending tasks are dropped. Idempotent.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellmar::runtime
