// The switch lock: one entry per key, FIFO hand-over, blocking and coroutine takers on one queue, and
// guards that outlive the task that took them.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mode/switch_lock.h"
#include "mode/switch_lock_async.h"

namespace vellmar::mode {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A key no other test uses.
std::string fresh_key(std::string_view what) {
  static std::atomic<int> n{0};
  return "test-" + std::string(what) + "-" + std::to_string(++n);
}

TEST(SwitchLock, ConcurrentFirstTakersShareOneEntryAndTheSecondWaits) {
  const std::string key = fresh_key("first");
  const std::size_t before = SwitchLock::entry_count();
  std::promise<void> first_has_it;
  std::promise<void> release_first;
  std::atomic<bool> second_got_it{false};
  std::thread first([&] {
    auto g = SwitchLock::acquire(key);
    first_has_it.set_value();
    release_first.get_future().wait();
  });
  first_has_it.get_future().wait();
  std::thread second([&] {
    auto g = SwitchLock::acquire(key);
    second_got_it = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(second_got_it);
  EXPECT_EQ(SwitchLock::entry_count(), before + 1);
  release_first.set_value();
  first.join();
  second.join();
  EXPECT_TRUE(second_got_it);
  EXPECT_EQ(SwitchLock::entry_count(), before + 1);  // entries stay

  // Different keys never wait for each other.
  auto held = SwitchLock::acquire("codex");
  auto other = SwitchLock::try_acquire("claude");
  EXPECT_TRUE(other.owns_lock());
  EXPECT_FALSE(SwitchLock::try_acquire("codex").owns_lock());
  EXPECT_EQ(held.key(), "codex");
}

// Coroutine and blocking takers queue on one key and are served in arrival order; the coroutines wait
// without holding a runtime thread (one thread runs every coroutine and the holder's timer).
TEST(SwitchLock, CoroutineAndBlockingWaitersAreServedInArrivalOrder) {
  const std::string key = fresh_key("mixed");
  asio::io_context io;
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto record = [&](std::string who) {
    std::lock_guard l(order_mutex);
    order.push_back(std::move(who));
  };
  auto holder = SwitchLock::acquire(key);
  auto waiter = [&](std::string name) -> asio::awaitable<void> {
    auto wait = async_acquire(key);
    SwitchLock::Guard g = co_await std::move(wait);
    record(name);
    asio::steady_timer t(co_await asio::this_coro::executor, 20ms);  // held across an await
    co_await t.async_wait(asio::use_awaitable);
  };
  // Each waiter is started only once the one before it stands in the queue, so the arrival order is
  // known whatever the machine's load.
  auto wait_for_queue = [&](std::size_t n) {
    while (SwitchLock::waiting(key) < n) std::this_thread::sleep_for(1ms);
  };
  asio::co_spawn(io, waiter("coro-1"), asio::detached);
  std::thread runner([&] { io.run(); });
  wait_for_queue(1);
  std::thread blocking([&] {
    auto g = SwitchLock::acquire(key);
    record("thread");
  });
  wait_for_queue(2);
  asio::post(io, [&] { asio::co_spawn(io, waiter("coro-2"), asio::detached); });
  wait_for_queue(3);
  EXPECT_TRUE(order.empty());
  holder.unlock();
  blocking.join();
  runner.join();
  EXPECT_EQ(order, (std::vector<std::string>{"coro-1", "thread", "coro-2"}));
  EXPECT_TRUE(SwitchLock::try_acquire(key).owns_lock());
}

// A guard taken in one coroutine is handed to another task on another thread and released there.
TEST(SwitchLock, GuardMovesBetweenTasks) {
  const std::string key = fresh_key("moved");
  asio::io_context io;
  auto taken = asio::co_spawn(io, async_acquire(key), asio::use_future);
  io.run();
  SwitchLock::Guard guard = taken.get();
  ASSERT_TRUE(guard.owns_lock());

  asio::io_context io2;
  auto next = asio::co_spawn(io2, async_acquire(key), asio::use_future);
  std::thread runner([&] { io2.run(); });
  EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout);
  std::thread([g = std::move(guard)]() mutable { g.unlock(); }).join();
  SwitchLock::Guard second = next.get();
  runner.join();
  EXPECT_TRUE(second.owns_lock());
  EXPECT_FALSE(guard.owns_lock());
}

}  // namespace
}  // namespace vellmar::mode
