// Provider reads, saves, deletes, endpoints, current flags and the targeted updates on real files.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dao_fixture.h"
#include "database/dao/failover_queue.h"
#include "database/dao/providers.h"
#include "database/read_cache.h"

namespace vellmar::database {
namespace {

using namespace dbtest;
using model::Provider;

class Providers : public DaoTest {};

TEST_F(Providers, ListOrderPutsMissingSortIndexesLastThenCreationTimeThenId) {
  ProviderTable(db).save_provider(AppType::Claude, make_provider("none-late", std::nullopt, 300));
  ProviderTable(db).save_provider(AppType::Claude, make_provider("five", 5, 100));
  ProviderTable(db).save_provider(AppType::Claude, make_provider("max", 999999, 200));
  ProviderTable(db).save_provider(AppType::Claude, make_provider("zero", 0, 900));
  ProviderTable(db).save_provider(AppType::Claude, make_provider("none-null", std::nullopt, std::nullopt));
  ProviderTable(db).save_provider(AppType::Claude, make_provider("b-tie", 5, 100));
  ProviderTable(db).save_provider(AppType::Codex, make_provider("other-app", 0, 1));

  EXPECT_EQ(ids(ProviderTable(db).get_all_providers(AppType::Claude)),
            (std::vector<std::string>{"zero", "b-tie", "five", "none-null", "max", "none-late"}));

  // the failover list ignores created_at: ties go by id
  for (const char* id : {"five", "b-tie", "none-late", "max"})
    FailoverQueueTable(db).add_to_failover_queue(AppType::Claude, id);
  EXPECT_EQ(ids(ProviderTable(db).load_providers(AppType::Claude, true).rows),
            (std::vector<std::string>{"b-tie", "five", "max", "none-late"}));

  EXPECT_TRUE(ProviderTable(db).get_all_providers(AppType::Gemini).empty());
  auto none = ProviderTable(db).load_providers(AppType::Gemini, false);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.unreadable.empty());
}

TEST_F(Providers, RecordsRoundTripThroughTheTable) {
  Provider p = make_provider("full", 3, 1700000000000);
  p.website_url_ = "https://example.test";
  p.category_ = "custom";
  p.notes_ = "n";
  p.icon_ = "i";
  p.icon_color_ = "#fff";
  p.meta_.emplace();
  p.meta_->api_format_ = "openai_chat";
  p.in_failover_queue_ = true;
  ProviderTable(db).save_provider(AppType::Codex, p);

  auto back = ProviderTable(db).get_provider_by_id("full", AppType::Codex);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  EXPECT_EQ(text("SELECT meta FROM providers WHERE id = 'full'"), R"({"apiFormat":"openai_chat"})");
  // a record without meta is stored with the default options
  ProviderTable(db).save_provider(AppType::Codex, make_provider("bare"));
  EXPECT_EQ(text("SELECT meta FROM providers WHERE id = 'bare'"), "{}");
}

TEST_F(Providers, EndpointsAreMergedOnlyByTheListRead) {
  Provider p = make_provider("p", 0);
  p.meta_.emplace();
  p.meta_->custom_endpoints_["https://b.test"] = {"https://b.test", 20, 99};
  p.meta_->custom_endpoints_["https://a.test"] = {"https://a.test", 10, std::nullopt};
  ProviderTable(db).save_provider(AppType::Claude, p);
  EXPECT_EQ(rows("SELECT url, added_at FROM provider_endpoints ORDER BY url"),
            (std::vector<std::string>{"https://a.test|10", "https://b.test|20"}));
  sql("INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) VALUES ('p', 'claude', 'https://null.test', NULL)");

  auto listed = ProviderTable(db).get_all_providers(AppType::Claude);
  const auto& endpoints = listed.find("p")->meta_->custom_endpoints_;
  ASSERT_EQ(endpoints.size(), 3u);
  EXPECT_EQ(endpoints.at("https://b.test"), (model::CustomEndpoint{"https://b.test", 20, std::nullopt}));
  EXPECT_EQ(endpoints.at("https://null.test").added_at_, 0);

  // by id: only what the stored meta holds
  EXPECT_TRUE(ProviderTable(db).get_provider_by_id("p", AppType::Claude)->meta_->custom_endpoints_.empty());
  // not queued: absent from the failover list, endpoints included
  EXPECT_TRUE(ProviderTable(db).load_providers(AppType::Claude, true).rows.empty());

  // a later save never touches the endpoint rows
  Provider again = make_provider("p", 0);
  again.meta_.emplace();
  again.meta_->custom_endpoints_["https://new.test"] = {"https://new.test", 5, std::nullopt};
  ProviderTable(db).save_provider(AppType::Claude, again);
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_endpoints"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_endpoints WHERE url = 'https://new.test'"), 0);

  // add twice, list shows one entry; remove takes every row of that URL
  ProviderTable(db).add_custom_endpoint(AppType::Claude, "p", "https://dup.test");
  ProviderTable(db).add_custom_endpoint(AppType::Claude, "p", "https://dup.test");
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_endpoints WHERE url = 'https://dup.test'"), 2);
  EXPECT_EQ(ProviderTable(db)
                .get_all_providers(AppType::Claude)
                .find("p")
                ->meta_->custom_endpoints_.count("https://dup.test"),
            1u);
  ProviderTable(db).remove_custom_endpoint(AppType::Claude, "p", "https://dup.test");
  ProviderTable(db).remove_custom_endpoint(AppType::Claude, "p", "https://dup.test");
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_endpoints WHERE url = 'https://dup.test'"), 0);
  EXPECT_THROW(ProviderTable(db).add_custom_endpoint(AppType::Claude, "ghost", "https://x.test"), AppError);

  // deleting the provider takes its endpoints; deleting again succeeds
  ProviderTable(db).delete_provider(AppType::Claude, "p");
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_endpoints"), 0);
  EXPECT_NO_THROW(ProviderTable(db).delete_provider(AppType::Claude, "p"));
}

TEST_F(Providers, SaveKeepsTheStoredFlagsAndAFailedSaveChangesNothing) {
  Provider p = make_provider("q", 1);
  p.in_failover_queue_ = true;
  ProviderTable(db).save_provider(AppType::Claude, p);
  ProviderTable(db).set_current_provider(AppType::Claude, "q");
  p.in_failover_queue_ = false;
  p.name_ = "renamed";
  ProviderTable(db).save_provider(AppType::Claude, p);
  EXPECT_EQ(rows("SELECT name, is_current, in_failover_queue FROM providers WHERE id = 'q'"),
            std::vector<std::string>{"renamed|1|1"});

  // an endpoint insert that fails undoes the new provider row too
  fail_writes_of("provider_endpoints", "NEW.url = 'https://bad.test'");
  Provider bad = make_provider("bad");
  bad.meta_.emplace();
  bad.meta_->custom_endpoints_["https://bad.test"] = {"https://bad.test", 1, std::nullopt};
  EXPECT_THROW(ProviderTable(db).save_provider(AppType::Claude, bad), AppError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM providers WHERE id = 'bad'"), 0);

  // a stored row whose flags do not read counts as new, and the insert then fails on the key
  sql("UPDATE providers SET is_current = 'x' WHERE id = 'q'");
  EXPECT_THROW(ProviderTable(db).save_provider(AppType::Claude, p), AppError);
  EXPECT_EQ(text("SELECT name FROM providers WHERE id = 'q'"), "renamed");
}

TEST_F(Providers, AnUnchangedSaveTouchesNoRowAndKeepsTheCache) {
  Provider p = make_provider("g", 2, 5);
  p.meta_.emplace();
  p.meta_->api_format_ = "anthropic";
  p.meta_->is_full_url_ = true;
  ProviderTable(db).save_provider(AppType::Claude, p);
  // the stored meta differs from what the writer would produce only in key order and spaces
  sql(R"(UPDATE providers SET meta = '{ "isFullUrl": true, "apiFormat": "anthropic" }' WHERE id = 'g')");
  ASSERT_TRUE(ProviderTable(db).get_provider_by_id("g", AppType::Claude));

  auto& cache = db.caches().provider_by_key;
  const auto generation = cache.generation();
  ProviderTable(db).save_provider(AppType::Claude, p);
  EXPECT_EQ(cache.generation(), generation) << "no row was modified";
  EXPECT_EQ(text("SELECT meta FROM providers WHERE id = 'g'"), R"({ "isFullUrl": true, "apiFormat": "anthropic" })");

  p.notes_ = "changed";
  ProviderTable(db).save_provider(AppType::Claude, p);
  EXPECT_NE(cache.generation(), generation);
  EXPECT_EQ(ProviderTable(db).get_provider_by_id("g", AppType::Claude)->notes_, "changed");
}

TEST_F(Providers, CachedLookupsFollowInsertsAndKeepApplicationsApart) {
  EXPECT_FALSE(ProviderTable(db).get_provider_by_id("x", AppType::Claude));
  EXPECT_FALSE(db.provider_exists("x", AppType::Claude));
  ProviderTable(db).save_provider(AppType::Claude, make_provider("x", 1));
  Provider codex = make_provider("x", 7);
  codex.name_ = "Codex X";
  ProviderTable(db).save_provider(AppType::Codex, codex);
  EXPECT_EQ(ProviderTable(db).get_provider_by_id("x", AppType::Claude)->name_, "Name x");
  EXPECT_EQ(ProviderTable(db).get_provider_by_id("x", AppType::Codex)->name_, "Codex X");
  EXPECT_TRUE(db.provider_exists("x", AppType::Claude));

  EXPECT_EQ(ProviderTable(db).list_provider_ids(AppType::Claude), std::unordered_set<std::string>{"x"});
  EXPECT_TRUE(ProviderTable(db).has_providers_for_app(AppType::Codex));
  EXPECT_FALSE(ProviderTable(db).has_providers_for_app(AppType::Gemini));
  EXPECT_FALSE(ProviderTable(db).is_providers_table_empty());
  ProviderTable(db).delete_provider(AppType::Claude, "x");
  ProviderTable(db).delete_provider(AppType::Codex, "x");
  EXPECT_TRUE(ProviderTable(db).is_providers_table_empty());
  EXPECT_FALSE(ProviderTable(db).get_provider_by_id("x", AppType::Claude));
}

TEST_F(Providers, SettingAnAbsentProviderCurrentFailsAndKeepsTheCurrentOne) {
  ProviderTable(db).save_provider(AppType::Claude, make_provider("a"));
  ProviderTable(db).save_provider(AppType::Claude, make_provider("b"));
  ProviderTable(db).set_current_provider(AppType::Claude, "a");
  ProviderTable(db).set_current_provider(AppType::Claude, "b");
  EXPECT_EQ(db.load_current_provider_id(AppType::Claude), "b");
  EXPECT_EQ(db.get_current_provider("claude"), "b");

  try {
    ProviderTable(db).set_current_provider(AppType::Claude, "ghost");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "Failed to set current provider: provider 'ghost' not found in app 'claude'");
  }
  EXPECT_EQ(db.load_current_provider_id(AppType::Claude), "b");
  EXPECT_EQ(db.get_current_provider("claude"), "b");
  // another application's provider of that id is not a provider of this one
  ProviderTable(db).save_provider(AppType::Codex, make_provider("c"));
  EXPECT_THROW(ProviderTable(db).set_current_provider(AppType::Claude, "c"), AppError);
  EXPECT_EQ(db.load_current_provider_id(AppType::Claude), "b");
}

TEST_F(Providers, CategoryCurrentFlagsWithOmoAndOmoSlimExclusive) {
  auto add = [&](const char* id, const char* category) {
    Provider p = make_provider(id);
    p.category_ = category;
    ProviderTable(db).save_provider(AppType::OpenCode, p);
  };
  add("omo1", "omo");
  add("omo2", "omo");
  add("slim1", "omo-slim");
  add("cust", "custom");
  auto current = [&] { return rows("SELECT id FROM providers WHERE app_type = 'opencode' AND is_current = 1 ORDER BY id"); };

  ProviderTable(db).set_current_in_category(AppType::OpenCode, "cust", "custom");
  ProviderTable(db).set_current_in_category(AppType::OpenCode, "slim1", "omo-slim");
  ProviderTable(db).set_current_in_category(AppType::OpenCode, "omo1", "omo");
  EXPECT_EQ(current(), (std::vector<std::string>{"cust", "omo1"}));
  EXPECT_EQ(ProviderTable(db).get_current_id_in_category(AppType::OpenCode, "omo"), "omo1");
  EXPECT_FALSE(ProviderTable(db).get_current_id_in_category(AppType::OpenCode, "omo-slim"));
  ProviderTable(db).set_current_in_category(AppType::OpenCode, "slim1", "omo-slim");
  EXPECT_EQ(current(), (std::vector<std::string>{"cust", "slim1"}));
  EXPECT_TRUE(ProviderTable(db).is_current_in_category(AppType::OpenCode, "slim1", "omo-slim"));
  EXPECT_FALSE(ProviderTable(db).is_current_in_category(AppType::OpenCode, "slim1", "omo"));
  EXPECT_FALSE(ProviderTable(db).is_current_in_category(AppType::OpenCode, "ghost", "omo"));

  // an id of another category fails and undoes the clearing
  try {
    ProviderTable(db).set_current_in_category(AppType::OpenCode, "cust", "omo");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "Failed to set omo provider current: provider 'cust' not found in app 'opencode'");
  }
  EXPECT_EQ(current(), (std::vector<std::string>{"cust", "slim1"}));

  auto slim = ProviderTable(db).get_providers_by_category(AppType::OpenCode, "omo-slim");
  ASSERT_TRUE(slim);
  EXPECT_EQ(slim->id_, "slim1");
  EXPECT_EQ(slim->category_, "omo-slim");
  EXPECT_FALSE(ProviderTable(db).get_providers_by_category(AppType::OpenCode, "omo"));

  ProviderTable(db).unset_current_in_category(AppType::OpenCode, "slim1", "omo");  // wrong category: nothing
  EXPECT_EQ(current(), (std::vector<std::string>{"cust", "slim1"}));
  ProviderTable(db).unset_current_in_category(AppType::OpenCode, "slim1", "omo-slim");
  ProviderTable(db).clear_current_in_category(AppType::OpenCode, "custom");
  EXPECT_TRUE(current().empty());
}

TEST_F(Providers, CurrentOfACategoryWithBrokenJsonNamesTheColumn) {
  sql("INSERT INTO providers (id, app_type, name, settings_config, category, is_current, meta) VALUES "
      "('s', 'opencode', 'S', '{bad', 'omo', 1, '{}'), ('m', 'opencode', 'M', '{}', 'omo-slim', 1, '[bad'),"
      "('e', 'opencode', 'E', '{}', 'x', 1, '  ')");
  auto message = [&](const char* category) {
    try {
      ProviderTable(db).get_providers_by_category(AppType::OpenCode, category);
    } catch (const AppError& e) {
      return e.text();
    }
    return std::string("no error");
  };
  EXPECT_TRUE(message("omo").starts_with("Failed to parse omo provider settings_config (provider_id=s): ")) << message("omo");
  EXPECT_TRUE(message("omo-slim").starts_with("Failed to parse omo-slim provider meta (provider_id=m): "));
  EXPECT_EQ(ProviderTable(db).get_providers_by_category(AppType::OpenCode, "x")->meta_, model::ProviderMeta{});
}

TEST_F(Providers, MaxSortIndexAndSortOrderBatches) {
  EXPECT_EQ(ProviderTable(db).max_sort_index(AppType::Claude), 0);
  ProviderTable(db).save_provider(AppType::Claude, make_provider("a"));
  EXPECT_EQ(ProviderTable(db).max_sort_index(AppType::Claude), 0);
  ProviderTable(db).save_provider(AppType::Claude, make_provider("b", 0));
  ProviderTable(db).save_provider(AppType::Claude, make_provider("c", 4));
  EXPECT_EQ(ProviderTable(db).max_sort_index(AppType::Claude), 5);

  ProviderTable(db).update_sort_order(AppType::Claude, {{"c", 0}, {"ghost", 1}, {"a", 1}, {"b", 9}, {"b", 2}});
  EXPECT_EQ(ids(ProviderTable(db).get_all_providers(AppType::Claude)), (std::vector<std::string>{"c", "a", "b"}));

  fail_writes_of("providers", "NEW.id = 'b'");
  EXPECT_THROW(ProviderTable(db).update_sort_order(AppType::Claude, {{"a", 7}, {"b", 8}}), AppError);
  EXPECT_EQ(text("SELECT sort_index FROM providers WHERE id = 'a'"), "1") << "the whole batch rolled back";

  EXPECT_EQ(model::from_text<ProviderSortUpdate>(R"({"id":"a","sortIndex":3})"), (ProviderSortUpdate{"a", 3}));
}

TEST_F(Providers, SettingsConfigUpdateAndUserProviders) {
  ProviderTable(db).save_provider(AppType::Codex, make_provider("codex-official"));
  EXPECT_FALSE(ProviderTable(db).has_user_providers(AppType::Codex));
  ProviderTable(db).save_provider(AppType::Codex, make_provider("mine"));
  EXPECT_TRUE(ProviderTable(db).has_user_providers(AppType::Codex));

  ProviderTable(db).update_provider_settings_config(AppType::Codex, "mine",
                                                    json::parse(R"({"auth": {"k": 1}, "config": "x"})"));
  EXPECT_EQ(text("SELECT settings_config FROM providers WHERE id = 'mine'"), R"({"auth":{"k":1},"config":"x"})");
  EXPECT_NO_THROW(ProviderTable(db).update_provider_settings_config(AppType::Codex, "ghost", json::value()));
}

TEST_F(Providers, ReleasingCodexAccountBindings) {
  auto add = [&](const char* id, const char* meta, const char* settings, const char* category = nullptr) {
    auto conn = db.lock_conn();
    Statement st(conn, "INSERT INTO providers (id, app_type, name, settings_config, category, meta) VALUES (?1, 'codex', ?1, ?2, ?3, ?4)");
    st.bind(1, id).bind(2, settings).bind(3, category ? std::optional<std::string>(category) : std::nullopt).bind(4, meta);
    st.run();
  };
  add("p1", R"({"x":1,"authBinding":{"source":"managed_account","authProvider":"codex_oauth","accountId":"  acc-1 "},"apiFormat":"r"})",
      R"({"auth":{"OPENAI_API_KEY":"k"},"config":"c = 1"})");
  add("p2", R"({"authBinding":{"source":"managed_account","authProvider":"codex_oauth","accountId":"acc-2"}})",
      R"({"config":""})", "custom");
  add("p3", R"({"authBinding":{"source":"managed_account","authProvider":"other","accountId":"acc-1"}})", R"({})");

  std::vector<std::string> seen;
  auto official = [&](const Provider& p) {
    seen.push_back(p.id_);
    return p.meta_->auth_binding_.has_value();  // evaluated with the binding still in place
  };
  EXPECT_TRUE(ProviderTable(db).clear_codex_account_bindings({}, official).empty());
  EXPECT_EQ(ProviderTable(db).clear_codex_account_bindings({" acc-1\t", "acc-9"}, official),
            std::vector<std::string>{"p1"});
  EXPECT_EQ(seen, std::vector<std::string>{"p1"});
  EXPECT_EQ(rows("SELECT meta, settings_config, category FROM providers WHERE id = 'p1'"),
            std::vector<std::string>{R"({"x":1,"apiFormat":"r"}|{"auth":{},"config":"c = 1"}|official)"});
  EXPECT_EQ(text("SELECT meta FROM providers WHERE id = 'p3'"),
            R"({"authBinding":{"source":"managed_account","authProvider":"other","accountId":"acc-1"}})");

  // a bound row whose settings are not an object fails the whole release
  add("p0", R"({"authBinding":{"source":"managed_account","authProvider":"codex_oauth","accountId":"acc-2"}})", "[1]");
  try {
    ProviderTable(db).clear_codex_account_bindings({"acc-2"}, official);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Config);
    EXPECT_EQ(e.text(), "供应商 p0 的 settings_config 必须是对象");
  }
  EXPECT_EQ(text("SELECT settings_config FROM providers WHERE id = 'p2'"), R"({"config":""})");
  sql("DELETE FROM providers WHERE id = 'p0'");
  EXPECT_EQ(ProviderTable(db).clear_codex_account_bindings({"acc-2"}, official), std::vector<std::string>{"p2"});
  EXPECT_EQ(rows("SELECT settings_config, category FROM providers WHERE id = 'p2'"),
            std::vector<std::string>{R"({"config":"","auth":{}}|custom)"});
}

TEST_F(Providers, CachedReadsAndSavesFromSeveralThreads) {
  ProviderTable(db).save_provider(AppType::Claude, make_provider("shared", 0));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto p = ProviderTable(db).get_provider_by_id("shared", AppType::Claude);
        if (!p || p->settings_config_.at("env").at("KEY") != "v") std::abort();
        (void)ProviderTable(db).get_all_providers(AppType::Claude);
        ++reads;
      }
    });
  }
  for (std::size_t i = 1; i <= 40; ++i) ProviderTable(db).save_provider(AppType::Claude, make_provider("shared", i));
  while (reads.load() < 40) std::this_thread::yield();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(ProviderTable(db).get_provider_by_id("shared", AppType::Claude)->sort_index_, 40u);
}

TEST_F(Providers, NoLookupStartedAfterAWriteReturnedServesTheOlderAnswer) {
  ProviderTable(db).save_provider(AppType::Claude, make_provider("hot", 0));
  ProviderTable(db).save_provider(AppType::Claude, make_provider("gone", 0));
  // The newest version whose save has returned, and the stages of a provider added and one deleted.
  std::atomic<std::size_t> published{0};
  std::atomic<bool> added{false}, deleted{false}, stop{false};
  std::atomic<int> reads{0}, stale{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::size_t floor = published.load();
        const bool must_exist = added.load(), must_be_gone = deleted.load();
        auto hot = ProviderTable(db).get_provider_by_id("hot", AppType::Claude);
        if (!hot || hot->sort_index_.value_or(0) < floor) ++stale;
        if (must_exist && !ProviderTable(db).get_provider_by_id("late", AppType::Claude)) ++stale;
        if (must_be_gone && ProviderTable(db).get_provider_by_id("gone", AppType::Claude)) ++stale;
        ++reads;
      }
    });
  }
  while (reads.load() < 6) std::this_thread::yield();
  for (std::size_t i = 1; i <= 300; ++i) {
    ProviderTable(db).save_provider(AppType::Claude, make_provider("hot", i));
    published.store(i);
    if (i == 100) {
      ProviderTable(db).save_provider(AppType::Claude, make_provider("late"));  // was cached as absent
      added.store(true);
    }
    if (i == 200) {
      ProviderTable(db).delete_provider(AppType::Claude, "gone");
      deleted.store(true);
    }
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(stale.load(), 0);
  // A missing provider is a cached answer too: it stays until the next write.
  EXPECT_FALSE(ProviderTable(db).get_provider_by_id("nobody", AppType::Claude));
  auto entry = db.caches().provider_by_key.get(provider_cache_key("claude", "nobody"));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry, nullptr);
}

}  // namespace
}  // namespace vellmar::database
