// IoScope: what one piece of outbound work holds open (sockets, pipes, a child process), each with a
// closer. Closing the scope runs every closer once, so pending reads and writes fail at once and the work
// unwinds: a time limit or a cancel ends the work this way. A closer added after the close runs at once.
// Closers run on the caller's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>

namespace vellmar::net {

class IoScope {
 public:
  // The key to remove the closer with; after the close, the closer has run and the key is of no use.
  std::size_t add(std::function<void()> closer);
  void remove(std::size_t key);
  void close_all();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::size_t next_ = 0;
  std::map<std::size_t, std::function<void()>> closers_;
};

}  // namespace vellmar::net
