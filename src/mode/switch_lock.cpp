#include "mode/switch_lock.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace vellmar::mode {

struct SwitchLock::Entry {
  explicit Entry(std::string k) : key(std::move(k)) {}
  const std::string key;
  std::mutex mutex;
  bool held = false;
  std::deque<std::unique_ptr<Waiter>> waiters;  // first come, first served
};

namespace {

// Entries are never removed, and the table itself is never destroyed: a guard or a queued waiter may
// outlive any static destruction order at exit.
struct SwitchLockTable {
  std::shared_mutex mutex;  // held only for a lookup or an insert, never while waiting for a key
  std::map<std::string, std::unique_ptr<SwitchLock::Entry>, std::less<>> entries;
};

SwitchLockTable& switch_lock_table() {
  static auto* table = new SwitchLockTable();
  return *table;
}

SwitchLock::Entry& switch_lock_entry(std::string_view key) {
  SwitchLockTable& table = switch_lock_table();
  {
    std::shared_lock read(table.mutex);
    if (auto it = table.entries.find(key); it != table.entries.end()) return *it->second;
  }
  std::unique_lock write(table.mutex);
  auto it = table.entries.find(key);  // another taker may have inserted it meanwhile
  if (it == table.entries.end())
    it = table.entries.emplace(std::string(key), std::make_unique<SwitchLock::Entry>(std::string(key))).first;
  return *it->second;
}

// A blocked thread's place in the queue.
struct BlockingSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<SwitchLock::Guard> guard;
};

class BlockingWaiter final : public SwitchLock::Waiter {
 public:
  explicit BlockingWaiter(std::shared_ptr<BlockingSlot> slot) : slot_(std::move(slot)) {}
  void grant(SwitchLock::Guard guard) override {
    {
      std::lock_guard lock(slot_->mutex);
      slot_->guard.emplace(std::move(guard));
    }
    slot_->ready.notify_one();
  }

 private:
  std::shared_ptr<BlockingSlot> slot_;
};

}  // namespace

SwitchLock::Guard& SwitchLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    entry_ = other.entry_;
    other.entry_ = nullptr;
  }
  return *this;
}

std::string_view SwitchLock::Guard::key() const { return entry_ ? std::string_view(entry_->key) : std::string_view(); }

void SwitchLock::Guard::unlock() {
  Entry* entry = entry_;
  if (!entry) return;
  entry_ = nullptr;
  std::unique_ptr<Waiter> next;
  {
    std::lock_guard lock(entry->mutex);
    if (entry->waiters.empty()) {
      entry->held = false;
      return;
    }
    next = std::move(entry->waiters.front());
    entry->waiters.pop_front();
  }
  // The key stays held: it passes straight to the next waiter, so nobody can overtake the queue.
  next->grant(Guard(entry));
}

void SwitchLock::enqueue(std::string_view key, std::unique_ptr<Waiter> waiter) {
  Entry& entry = switch_lock_entry(key);
  {
    std::lock_guard lock(entry.mutex);
    if (entry.held) {
      entry.waiters.push_back(std::move(waiter));
      return;
    }
    entry.held = true;
  }
  waiter->grant(Guard(&entry));
}

SwitchLock::Guard SwitchLock::acquire(std::string_view key) {
  auto slot = std::make_shared<BlockingSlot>();
  enqueue(key, std::make_unique<BlockingWaiter>(slot));
  std::unique_lock lock(slot->mutex);
  slot->ready.wait(lock, [&] { return slot->guard.has_value(); });
  return std::move(*slot->guard);
}

SwitchLock::Guard SwitchLock::try_acquire(std::string_view key) {
  Entry& entry = switch_lock_entry(key);
  std::lock_guard lock(entry.mutex);
  if (entry.held) return Guard();
  entry.held = true;
  return Guard(&entry);
}

std::size_t SwitchLock::entry_count() {
  SwitchLockTable& table = switch_lock_table();
  std::shared_lock read(table.mutex);
  return table.entries.size();
}

std::size_t SwitchLock::waiting(std::string_view key) {
  Entry& entry = switch_lock_entry(key);
  std::lock_guard lock(entry.mutex);
  return entry.waiters.size();
}

}  // namespace vellmar::mode
