// The per-application switch lock: one lock per key text (an application id, or one of the extra keys
// "pi" and "omp" some writers use), created on first use and kept for the life of the process. Every
// operation that changes what an application's live configuration holds (a provider switch, a takeover
// and its reversal, a stack change, an MCP toggle or resync of that application) takes it, so two such
// operations on the same application never overlap, while operations on different applications run
// side by side.
//
// One table serves the whole process: the commands, the provider service and the proxy service reach
// the same locks whichever way they come in. Waiters are served first come, first served.
//
// A lock is taken in one of two ways:
// - `acquire` blocks the calling thread (commands and the provider service on their own threads; never
//   from a runtime thread);
// - `async_acquire` (switch_lock_async.h) suspends the awaiting coroutine; the runtime thread is free
//   meanwhile.
// The guard owns the lock, not the thread: it may be held across co_await, moved to another task or
// thread and dropped there.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace vellmar::mode {

class SwitchLock {
 public:
  struct Entry;

  // Owns one key's lock while it holds it; dropping it (or `unlock`) releases the key and hands it to
  // the first waiter. An empty guard (default, moved-from, or a failed `try_acquire`) holds nothing.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns_lock() const { return entry_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    // The key this guard holds; empty when it holds nothing.
    std::string_view key() const;
    // Releases the key now; a no-op on an empty guard.
    void unlock();

   private:
    friend class SwitchLock;
    explicit Guard(Entry* entry) : entry_(entry) {}
    Entry* entry_ = nullptr;
  };

  // Someone waiting for a key. `grant` is called exactly once, with the key's guard, on whichever thread
  // released the key (or at once on the enqueuing thread when the key was free); it must not block.
  class Waiter {
   public:
    virtual ~Waiter() = default;
    virtual void grant(Guard guard) = 0;
  };

  // Waits (blocking the thread) until the key is free and takes it.
  static Guard acquire(std::string_view key);
  // Takes the key only when it is free and nobody waits for it; an empty guard otherwise.
  static Guard try_acquire(std::string_view key);
  // Queues `waiter` for the key (granting it at once when the key is free). The building block of the
  // blocking and the asynchronous forms.
  static void enqueue(std::string_view key, std::unique_ptr<Waiter> waiter);

  // How many keys the table holds (entries are never removed).
  static std::size_t entry_count();
  // How many wait for the key now (the holder not counted).
  static std::size_t waiting(std::string_view key);
};

}  // namespace vellmar::mode
