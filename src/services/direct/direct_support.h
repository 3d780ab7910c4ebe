// Small operations the direct back-ends and the mode controller share while they prepare a write: the
// stack members behind a route, and running a write on the blocking pool from a coroutine.
#pragma once

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/own_thread.h"
#include "database/async.h"
#include "mode/stack.h"
#include "mode/state.h"
#include "model/provider.h"

namespace vellmar::services::direct {

// The stack members a route serves for `provider` (its id as the default member), or the error's display
// text. Empty unless the application can stack and the route's stack is enabled with members; an
// application id that names no application is an error text too.
struct LiveStackMembers {
  std::vector<mode::StackMemberView> members_;
  std::optional<std::string> error_;
};
LiveStackMembers resolve_live_stack_members(const database::Database& db, std::string_view app_id,
                                            const mode::StackState& route, const model::Provider& provider);


// Runs `job(Database&)` on the blocking pool and resumes with its result. Its AppError passes unchanged;
// any other failure becomes AppError Message "后台线程异常退出: {}".
template <class F>
auto await_blocking_write(const database::Database& db, F job)
    -> boost::asio::awaitable<std::invoke_result_t<F, database::Database&>> {
  using R = std::invoke_result_t<F, database::Database&>;
  auto guarded = [job = std::move(job)](database::Database& handle) mutable -> R {
    try {
      return job(handle);
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw background_job_failure(e.what());
    } catch (...) {
      throw background_job_failure("unknown failure");
    }
  };
  // bound to a local first: g++ 12 miscompiles temporaries with destructors inside a co_await expression
  auto work = database::run_blocking(db, std::move(guarded));
  if constexpr (std::is_void_v<R>) {
    co_await std::move(work);
  } else {
    co_return co_await std::move(work);
  }
}

}  // namespace vellmar::services::direct
