#include "mode/controller_async.h"

#include <string>

#include "database/async.h"
#include "mode/controller.h"
#include "mode/switch_lock_async.h"

namespace vellmar::mode {

boost::asio::awaitable<SwitchLock::Guard> async_acquire_app_switch_lock(database::Database db, model::AppType app) {
  // Lock order: this switch lock first, then (inside the settle check) the live-operation lock, then the
  // live-state lock.
  auto wait = async_acquire(std::string(model::as_str(app)));
  SwitchLock::Guard guard = co_await std::move(wait);
  // The settle check blocks on the live-operation lock and reads and writes files: blocking pool. Its
  // error leaves this frame through the guard's destructor, which releases the key.
  auto settle = database::run_blocking(db, [app](database::Database& d) { ensure_mode_settled(d, app); });
  co_await std::move(settle);
  co_return guard;
}

}  // namespace vellmar::mode
