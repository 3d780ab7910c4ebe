// The connection lock's recovery after a failed holder, the generation caches, their invalidation by
// writes of every kind, and the proxy configuration reads through the cache.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/error.h"
#include "core/paths.h"
#include "database/current_provider.h"
#include "database/database.h"
#include "database/proxy_config.h"
#include "database/read_cache.h"
#include "database/services.h"
#include "db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database {
namespace {

using namespace dbtest;
using vellmar::testing::TempHome;

class DbFixture : public ::testing::Test {
 protected:
  TempHome home;
  Database db = Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  void sql(const char* text) {
    auto conn = db.lock_conn();
    exec(conn, text);
  }
  std::int64_t count(const char* text) {
    auto conn = db.lock_conn();
    return q_int(conn, text);
  }
};

// ---- lock poisoning ----

TEST_F(DbFixture, FailedHolderInsideTransactionIsRolledBackAndWarnedOnce) {
  LogCapture log;
  std::thread worker([&] {
    try {
      db.with_conn([](sqlite3* conn) {
        exec(conn, "BEGIN; INSERT INTO settings (key, value) VALUES ('half', 'done');");
        throw std::logic_error("holder failed");
      });
    } catch (const std::logic_error&) {
    }
  });
  worker.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'half'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 0);
  EXPECT_EQ(log.count("数据库锁因持锁任务 panic 而中毒，已清理后继续使用"), 1u);
}

TEST_F(DbFixture, GuardUnwoundInsideTransactionPoisonsLock) {
  LogCapture log;
  try {
    auto conn = db.lock_conn();
    exec(conn, "SAVEPOINT work; INSERT INTO settings (key, value) VALUES ('k', 'v');");
    throw AppError::database("step failed");
  } catch (const AppError&) {
  }
  {
    auto conn = db.lock_conn();
    EXPECT_EQ(sqlite3_get_autocommit(conn), 1);
    EXPECT_EQ(q_int(conn, "SELECT COUNT(*) FROM settings"), 0);
  }
  EXPECT_EQ(log.count("已清理后继续使用"), 1u);
}

TEST_F(DbFixture, ErrorsOutsideTransactionsNeedNoRecovery) {
  LogCapture log;
  EXPECT_THROW(db.with_conn([](sqlite3* conn) { exec(conn, "INSERT INTO nowhere VALUES (1)"); }), AppError);
  sql("INSERT INTO settings (key, value) VALUES ('k', 'v')");
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(log.count("中毒"), 0u);
}

// ---- generation caches ----

TEST(GenerationCache, HitsUntilInvalidatedAndSkipsStoresRacingAWrite) {
  GenerationCache<std::string> cache;
  int loads = 0;
  auto load = [&] { return cache.get_or_load("k", [&] { return "v" + std::to_string(++loads); }); };
  EXPECT_EQ(load(), "v1");
  EXPECT_EQ(load(), "v1");
  EXPECT_EQ(*cache.get("k"), "v1");
  cache.get_or_load("other", [] { return std::string("o"); });
  cache.invalidate();
  EXPECT_FALSE(cache.get("k"));
  EXPECT_EQ(cache.size(), 2u);  // dead entries stay until the next insert
  EXPECT_EQ(load(), "v2");
  EXPECT_EQ(cache.size(), 1u);

  // A write during the load: the value is returned but not stored.
  cache.invalidate();
  EXPECT_EQ(cache.get_or_load("k", [&] {
    cache.invalidate();
    return std::string("raced");
  }),
            "raced");
  EXPECT_FALSE(cache.get("k"));

  // A loader error stores nothing.
  EXPECT_THROW(cache.get_or_load("e", []() -> std::string { throw AppError::database("boom"); }), AppError);
  EXPECT_FALSE(cache.get("e"));
}

TEST(GenerationCache, FullMapIsEmptiedAndPoisonedLockOnlyMisses) {
  GenerationCache<int> cache;
  for (int i = 0; i < 512; ++i) cache.get_or_load("k" + std::to_string(i), [&] { return i; });
  EXPECT_EQ(cache.size(), 512u);
  cache.get_or_load("one-more", [] { return 1; });
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(*cache.get("one-more"), 1);

  cache.mark_poisoned();
  int loads = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.get_or_load("p", [&] { return ++loads; }), loads);
  EXPECT_EQ(loads, 3);
  EXPECT_FALSE(cache.get("p"));
  EXPECT_EQ(cache.size(), 2u);  // stores still went ahead
}

struct Gens {
  std::uint64_t proxy, pricing_source, settings, pricing, provider, exists, current, failover;
  static Gens of(const DbReadCaches& c) {
    return {c.proxy_config_by_app.generation(), c.pricing_model_source_by_app.generation(),
            c.settings_by_key.generation(),    c.model_pricing_by_model.generation(),
            c.provider_by_key.generation(),    c.provider_exists_by_key.generation(),
            c.current_provider_by_app.generation(), c.failover_queue_by_app.generation()};
  }
};

TEST_F(DbFixture, EveryWritePathRaisesTheGenerationsOfItsTable) {
  sql("INSERT INTO providers (id, app_type, name, settings_config, is_current) VALUES ('a', 'claude', 'A', '{}', 1);"
      "INSERT INTO providers (id, app_type, name, settings_config) VALUES ('b', 'claude', 'B', '{}');"
      "INSERT INTO settings (key, value) VALUES ('s', '1');");
  struct Case {
    const char* sql;
    bool proxy, settings, pricing, providers;
  };
  const Case cases[] = {
      {"UPDATE providers SET name = 'A2' WHERE id = 'a'", false, false, false, true},
      {"INSERT INTO provider_endpoints (provider_id, app_type, url) VALUES ('a', 'claude', 'https://x')", false, false,
       false, true},
      {"DELETE FROM provider_endpoints", false, false, false, true},
      {"UPDATE proxy_config SET max_retries = 4 WHERE app_type = 'codex'", true, false, false, false},
      {"INSERT OR REPLACE INTO settings (key, value) VALUES ('s', '2')", false, true, false, false},
      {"UPDATE model_pricing SET display_name = 'x' WHERE model_id = 'o1'", false, false, true, false},
      {"DELETE FROM settings", false, true, false, false},  // no WHERE: deleted row by row
      {"DELETE FROM providers", false, false, false, true},
      {"INSERT INTO prompts (id, app_type, name, content) VALUES ('p', 'claude', 'n', 'c')", false, false, false, false},
      {"ALTER TABLE settings RENAME TO settings_old", false, true, false, false},
      {"ALTER TABLE settings_old RENAME TO settings", false, false, false, false},
      {"ALTER TABLE proxy_config DROP COLUMN live_takeover_active", true, false, false, false},
      {"DROP TABLE model_pricing", false, false, true, false},
      {"DROP TABLE providers", false, false, false, true},
  };
  for (const auto& c : cases) {
    Gens before = Gens::of(db.caches());
    sql(c.sql);
    Gens after = Gens::of(db.caches());
    EXPECT_EQ(after.proxy != before.proxy, c.proxy) << c.sql;
    EXPECT_EQ(after.pricing_source != before.pricing_source, c.proxy) << c.sql;
    EXPECT_EQ(after.settings != before.settings, c.settings) << c.sql;
    EXPECT_EQ(after.pricing != before.pricing, c.pricing) << c.sql;
    for (auto [b, a] : {std::pair{before.provider, after.provider}, {before.exists, after.exists},
                        {before.current, after.current}, {before.failover, after.failover}})
      EXPECT_EQ(a != b, c.providers) << c.sql;
  }
  // The drops really happened (the authorizer let the table's own DELETE through).
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('providers', 'model_pricing')"), 0);
}

TEST_F(DbFixture, EveryWrittenRowIsReportedToTheChangeListener) {
  std::vector<std::string> tables;
  db = Database::init(db.path(), {.table_changed = [&](std::string_view t) { tables.emplace_back(t); }});
  sql("INSERT INTO providers (id, app_type, name, settings_config) VALUES ('a', 'claude', 'A', '{}'), "
      "('b', 'claude', 'B', '{}');"
      "UPDATE settings SET value = 'x' WHERE key = 'none';"
      "INSERT INTO mcp_servers (id, name, server_config) VALUES ('m', 'M', '{}');"
      "DELETE FROM providers;");
  db = Database::init(db.path());
  EXPECT_EQ(tables, (std::vector<std::string>{"providers", "providers", "mcp_servers", "providers", "providers"}));
}

TEST_F(DbFixture, CurrentProviderCacheFollowsWritesAndRollbacks) {
  sql("INSERT INTO providers (id, app_type, name, settings_config, is_current) VALUES ('a', 'claude', 'A', '{}', 1)");
  EXPECT_EQ(cached_current_provider_id(db, "claude"), "a");
  EXPECT_EQ(*db.caches().current_provider_by_app.get("claude"), "a");
  EXPECT_EQ(cached_current_provider_id(db, "codex"), std::nullopt);
  EXPECT_TRUE(db.caches().current_provider_by_app.get("codex").has_value());  // a cached "none"

  // A write to any provider row, of any application, invalidates every application's entry.
  sql("INSERT INTO providers (id, app_type, name, settings_config, is_current) VALUES ('c', 'codex', 'C', '{}', 1)");
  EXPECT_FALSE(db.caches().current_provider_by_app.get("claude"));
  EXPECT_EQ(cached_current_provider_id(db, "codex"), "c");

  // A value read inside a transaction that is rolled back is never served afterwards.
  {
    auto conn = db.lock_conn();
    exec(conn, "BEGIN; UPDATE providers SET is_current = 0 WHERE id = 'c';");
  }
  EXPECT_EQ(cached_current_provider_id(db, "codex"), std::nullopt);
  sql("ROLLBACK");
  EXPECT_EQ(cached_current_provider_id(db, "codex"), "c");

  // A failing load is returned and the next call queries again.
  sql("ALTER TABLE providers RENAME TO providers_away");
  EXPECT_THROW(cached_current_provider_id(db, "gemini"), AppError);
  sql("ALTER TABLE providers_away RENAME TO providers");
  EXPECT_EQ(cached_current_provider_id(db, "gemini"), std::nullopt);
}

TEST_F(DbFixture, ProxyConfigReadsComeFromCacheUntilAWrite) {
  AppProxyConfig claude = get_proxy_config_for_app_blocking(db, "claude");
  EXPECT_EQ(claude.max_retries, 6u);
  EXPECT_EQ(claude.streaming_first_byte_timeout, 90u);
  EXPECT_DOUBLE_EQ(claude.circuit_error_rate_threshold, 0.7);
  EXPECT_EQ(db.caches().proxy_config_by_app.get("claude"), claude);
  EXPECT_EQ(get_pricing_model_source_blocking(db, "codex"), "response");

  {
    auto conn = db.lock_conn();
    store_global_proxy_config(conn, GlobalProxyConfig{true, "0.0.0.0", 16000, false});
    EXPECT_EQ(load_global_proxy_config(conn), (GlobalProxyConfig{true, "0.0.0.0", 16000, false}));
  }
  EXPECT_FALSE(db.caches().proxy_config_by_app.get("claude"));
  EXPECT_FALSE(db.caches().pricing_model_source_by_app.get("codex"));
  // An application without a row reads the generic defaults.
  EXPECT_EQ(get_proxy_config_for_app_blocking(db, "kimi").max_retries, 3u);
}

}  // namespace
}  // namespace vellmar::database
