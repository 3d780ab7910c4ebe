// The switch lock from coroutines: `async_acquire` suspends the awaiting coroutine until the key is free
// and resumes it on its own executor with the guard; no runtime thread waits meanwhile. Kept apart from
// switch_lock.h so that only coroutine callers pay for the Asio headers.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "mode/switch_lock.h"

namespace vellmar::mode {

// Waits in the key's queue, in turn with the blocking takers. The guard may be kept across co_await and
// handed to another task.
boost::asio::awaitable<SwitchLock::Guard> async_acquire(std::string key);

}  // namespace vellmar::mode
