// Database work from asynchronous code: `run_blocking` hands a closure over a copy of the `Database` to
// the blocking pool and resumes the awaiting coroutine with its result, so no runtime worker ever waits
// on the connection mutex. Also the asynchronous proxy-configuration operations built on it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"
#include "database/database.h"
#include "database/proxy_config.h"

namespace vellmar::database {

// The executor of the pool that runs blocking database work: the one installed by the runtime, else a
// small pool owned by this module.
boost::asio::any_io_executor blocking_executor();
// Installs the runtime's blocking pool (at start-up, before any database call from async code).
void set_blocking_executor(boost::asio::any_io_executor executor);

namespace detail {
// "Database worker failed: {}" for anything but AppError; AppError passes unchanged.
std::exception_ptr worker_error(std::exception_ptr error);
}  // namespace detail

// Runs `fn(Database&)` on the blocking pool. Its value or AppError comes back unchanged; any other
// failure becomes AppError::Database "Database worker failed: {}". A started worker runs to its end even
// when the awaiting coroutine is gone (it owns its copy of the handle).
template <class F>
auto run_blocking(const Database& db, F fn) -> boost::asio::awaitable<std::invoke_result_t<F, Database&>> {
  using R = std::invoke_result_t<F, Database&>;
  namespace asio = boost::asio;
  // Temporaries with destructors inside a co_await expression miscompile with g++ 12: the initiation
  // and the awaitable are bound to locals first.
  if constexpr (std::is_void_v<R>) {
    auto initiation = [db, fn = std::move(fn)](auto handler) mutable {
          asio::post(blocking_executor(), [db, fn = std::move(fn), handler = std::move(handler)]() mutable {
            std::exception_ptr error;
            try {
              Database handle = db;
              fn(handle);
            } catch (...) {
              error = detail::worker_error(std::current_exception());
            }
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
          });
        };
    auto op = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(std::move(initiation),
                                                                                             asio::use_awaitable);
    co_await std::move(op);
  } else {
    auto initiation = [db, fn = std::move(fn)](auto handler) mutable {
          asio::post(blocking_executor(), [db, fn = std::move(fn), handler = std::move(handler)]() mutable {
            std::exception_ptr error;
            std::optional<R> value;
            try {
              Database handle = db;
              value.emplace(fn(handle));
            } catch (...) {
              error = detail::worker_error(std::current_exception());
            }
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
              std::move(handler)(error, std::move(value));
            });
          });
        };
    auto op = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
        std::move(initiation), asio::use_awaitable);
    std::optional<R> result = co_await std::move(op);
    co_return std::move(*result);
  }
}

// The listener settings (read from the "claude" row, written into every row).
boost::asio::awaitable<GlobalProxyConfig> get_global_proxy_config(Database db);
boost::asio::awaitable<void> update_global_proxy_config(Database db, GlobalProxyConfig config);
// One application's proxy options: from the cache on the calling task when valid, else loaded on the
// blocking pool through the cache.
boost::asio::awaitable<AppProxyConfig> get_proxy_config_for_app(Database db, std::string app);
// The listener settings the proxy server starts with.
struct ProxyListenerSettings {
  std::string listen_address;
  std::uint16_t listen_port = 15721;
  bool enable_logging = true;
  bool operator==(const ProxyListenerSettings&) const = default;
};
boost::asio::awaitable<ProxyListenerSettings> run_proxy_dao_async(Database db);
// Deletes the application's provider-health rows, then resets its in-memory circuit breakers.
boost::asio::awaitable<void> clear_provider_health_async(Database db, std::string app);

}  // namespace vellmar::database
