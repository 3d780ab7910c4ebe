#include "database/async.h"

#include <boost/asio/thread_pool.hpp>

#include <mutex>

#include "database/dao/proxy.h"
#include "database/read_cache.h"
#include "database/services.h"

namespace vellmar::database {

namespace {
std::mutex executor_mutex;
std::optional<boost::asio::any_io_executor> installed_executor;

boost::asio::thread_pool& own_pool() {
  static boost::asio::thread_pool pool(4);
  return pool;
}
}  // namespace

boost::asio::any_io_executor blocking_executor() {
  std::lock_guard lock(executor_mutex);
  if (installed_executor) return *installed_executor;
  return own_pool().get_executor();
}

void set_blocking_executor(boost::asio::any_io_executor executor) {
  std::lock_guard lock(executor_mutex);
  installed_executor = std::move(executor);
}

std::exception_ptr detail::worker_error(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AppError&) {
    return error;
  } catch (const std::exception& e) {
    return std::make_exception_ptr(AppError::database(std::string("Database worker failed: ") + e.what()));
  } catch (...) {
    return std::make_exception_ptr(AppError::database("Database worker failed: unknown failure"));
  }
}

// The closures and awaitables are bound to locals before co_await (g++ 12 coroutine temporaries).

boost::asio::awaitable<GlobalProxyConfig> get_global_proxy_config(Database db) {
  auto work = [](Database& d) { return ProxyConfigTable(d).get_global_proxy_config(); };
  auto task = run_blocking(db, std::move(work));
  co_return co_await std::move(task);
}

boost::asio::awaitable<void> update_global_proxy_config(Database db, GlobalProxyConfig config) {
  auto work = [config = std::move(config)](Database& d) { ProxyConfigTable(d).update_global_proxy_config(config); };
  auto task = run_blocking(db, std::move(work));
  co_await std::move(task);
}

boost::asio::awaitable<AppProxyConfig> get_proxy_config_for_app(Database db, std::string app) {
  if (auto hit = db.caches().proxy_config_by_app.get(app)) co_return std::move(*hit);
  auto work = [app](Database& d) { return get_proxy_config_for_app_blocking(d, app); };
  auto task = run_blocking(db, std::move(work));
  co_return co_await std::move(task);
}

boost::asio::awaitable<ProxyListenerSettings> run_proxy_dao_async(Database db) {
  auto task = get_global_proxy_config(std::move(db));
  GlobalProxyConfig global = co_await std::move(task);
  co_return ProxyListenerSettings{std::move(global.listen_address), global.listen_port, global.enable_logging};
}

boost::asio::awaitable<void> clear_provider_health_async(Database db, std::string app) {
  auto work = [app](Database& d) {
    auto conn = d.lock_conn();
    delete_provider_health_for_app(conn, app);
  };
  auto task = run_blocking(db, std::move(work));
  co_await std::move(task);
  if (const auto& reset = db.services().reset_app_circuit_breakers) reset(app);
}

}  // namespace vellmar::database
