// The controller's switch-lock step from coroutines: waits for the application's switch lock without
// holding a runtime thread, then runs the settle check (a blocking lock and file I/O) on the blocking
// pool. Kept apart from controller.h so that only coroutine callers pay for the Asio headers.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "database/database.h"
#include "mode/switch_lock.h"
#include "model/app_type.h"

namespace vellmar::mode {

// The application's switch-lock guard once the application is settled; on a settle error the key is
// released and the localized "mode.unsettled" AppError is thrown.
boost::asio::awaitable<SwitchLock::Guard> async_acquire_app_switch_lock(database::Database db, model::AppType app);

}  // namespace vellmar::mode
