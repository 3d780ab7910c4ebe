#include "mode/switch_lock_async.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace vellmar::mode {

namespace asio = boost::asio;

namespace {

// A suspended coroutine's place in the queue. The grant is posted to the coroutine's executor, never run
// on the releasing thread (which may be a blocking thread or another coroutine); the waiter counts as
// outstanding work, so the runtime does not run dry while it waits.
template <class Handler>
class AsyncSwitchWaiter final : public SwitchLock::Waiter {
 public:
  explicit AsyncSwitchWaiter(Handler handler)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

  void grant(SwitchLock::Guard guard) override {
    auto executor = asio::get_associated_executor(handler_);
    asio::post(executor, [handler = std::move(handler_), guard = std::move(guard), work = std::move(work_)]() mutable {
      std::move(handler)(std::move(guard));
    });
  }

 private:
  Handler handler_;
  decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                        asio::execution::outstanding_work.tracked)) work_;
};

}  // namespace

asio::awaitable<SwitchLock::Guard> async_acquire(std::string key) {
  SwitchLock::Guard free_now = SwitchLock::try_acquire(key);
  if (free_now) co_return free_now;
  // The initiation and the awaitable are bound to locals before co_await (g++ 12 coroutine temporaries).
  auto initiation = [key](auto handler) {
    using H = decltype(handler);
    SwitchLock::enqueue(key, std::make_unique<AsyncSwitchWaiter<H>>(std::move(handler)));
  };
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void(SwitchLock::Guard)>(std::move(initiation),
                                                                                         asio::use_awaitable);
  SwitchLock::Guard guard = co_await std::move(op);
  co_return guard;
}

}  // namespace vellmar::mode
