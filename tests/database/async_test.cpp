// Database work from coroutines: the blocking-pool hop, its error forms and the cached proxy options.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/paths.h"
#include "database/async.h"
#include "database/services.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

using namespace dbtest;
namespace asio = boost::asio;

class AsyncDb : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  Database db = Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  std::atomic<int> proxy_selects{0};

  // Counts the per-application SELECTs that reach SQLite.
  void trace_proxy_selects() {
    auto conn = db.lock_conn();
    sqlite3_trace_v2(
        conn, SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void*, void* x) {
          std::string_view sql = static_cast<const char*>(x);
          if (sql.find("FROM proxy_config WHERE app_type = ?1") != std::string_view::npos &&
              sql.find("auto_failover_enabled") != std::string_view::npos)
            ++*static_cast<std::atomic<int>*>(ctx);
          return 0;
        },
        &proxy_selects);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    asio::io_context ctx;
    auto future = asio::co_spawn(ctx, std::move(task), asio::use_future);
    ctx.run();
    return future.get();
  }
};

TEST_F(AsyncDb, ProxyOptionsAreLoadedOnceUntilAWrite) {
  trace_proxy_selects();
  EXPECT_EQ(run(get_proxy_config_for_app(db, "codex")).max_retries, 3u);
  EXPECT_EQ(run(get_proxy_config_for_app(db, "codex")).max_retries, 3u);
  EXPECT_EQ(proxy_selects.load(), 1);

  GlobalProxyConfig global = run(get_global_proxy_config(db));
  EXPECT_EQ(global, (GlobalProxyConfig{false, "127.0.0.1", 15721, true}));
  global.listen_port = 15800;
  run([&]() -> asio::awaitable<int> {
    auto update = update_global_proxy_config(db, global);
    co_await std::move(update);
    co_return 0;
  }());
  EXPECT_EQ(run(get_global_proxy_config(db)).listen_port, 15800);
  EXPECT_EQ(run(run_proxy_dao_async(db)), (ProxyListenerSettings{"127.0.0.1", 15800, true}));

  EXPECT_EQ(run(get_proxy_config_for_app(db, "codex")).max_retries, 3u);
  EXPECT_EQ(proxy_selects.load(), 2);
}

TEST_F(AsyncDb, FailedWorkerIsReportedAndConnectionStaysUsable) {
  auto failing = run_blocking(db, [](Database& d) -> int {
    return d.with_conn([](sqlite3* conn) -> int {
      exec(conn, "BEGIN; DELETE FROM proxy_config;");
      throw std::runtime_error("closure panicked");
    });
  });
  try {
    run(std::move(failing));
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "Database worker failed: closure panicked");
  }
  // An AppError passes unchanged.
  try {
    run(run_blocking(db, [](Database&) -> int { throw AppError::database("plain"); }));
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "plain");
  }
  // The next call recovers the lock and sees the rolled-back rows.
  EXPECT_EQ(run(run_blocking(db, [](Database& d) {
              auto conn = d.lock_conn();
              return q_int(conn, "SELECT COUNT(*) FROM proxy_config");
            })),
            5);
}

TEST_F(AsyncDb, ProviderHealthResetTouchesBreakersOnlyAfterTheDeletion) {
  std::vector<std::string> resets;
  db = Database::init(db.path(), {.reset_app_circuit_breakers = [&](std::string_view app) { resets.emplace_back(app); }});
  {
    auto conn = db.lock_conn();
    exec(conn, "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('p', 'codex', 'P', '{}');"
               "INSERT INTO provider_health (provider_id, app_type, updated_at) VALUES ('p', 'codex', 'now');");
  }
  run([&]() -> asio::awaitable<int> {
    auto clear = clear_provider_health_async(db, "codex");
    co_await std::move(clear);
    co_return 0;
  }());
  EXPECT_EQ(resets, std::vector<std::string>{"codex"});
  {
    auto conn = db.lock_conn();
    EXPECT_EQ(q_int(conn, "SELECT COUNT(*) FROM provider_health"), 0);
    exec(conn, "DROP TABLE provider_health");
  }
  EXPECT_THROW(run([&]() -> asio::awaitable<int> {
                 auto clear = clear_provider_health_async(db, "codex");
                 co_await std::move(clear);
                 co_return 0;
               }()),
               AppError);
  EXPECT_EQ(resets.size(), 1u);
  db = Database::init(db.path());
}

}  // namespace
}  // namespace vellmar::database
