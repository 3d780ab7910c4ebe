// Running a blocking call on a thread of its own and waiting for it, so that a caller can keep a failure
// of the job apart from the call's own errors.
#pragma once

#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "core/error.h"

namespace vellmar {

// The failure of a job on a background thread that ended without an answer: AppError Message
// "后台线程异常退出: {what}".
AppError background_job_failure(std::string_view what);

// Runs `call` on a new thread and joins it. The call's result or AppError comes back unchanged; any other
// failure comes back as `crash(what)` (an AppError), `what` being the exception's text or "unknown".
template <typename T, typename F, typename Crash>
T run_on_own_thread(F call, Crash crash) {
  std::optional<T> result;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      result.emplace(call());
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const AppError&) {
      throw;
    } catch (const std::exception& e) {
      throw crash(std::string_view(e.what()));
    } catch (...) {
      throw crash(std::string_view("unknown"));
    }
  }
  return std::move(*result);
}

}  // namespace vellmar
