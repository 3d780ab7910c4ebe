// The failover queue: order, items as the web UI lists them, and removal with the provider's health.
#include <gtest/gtest.h>

#include "dao_fixture.h"
#include "database/dao/failover_queue.h"
#include "database/dao/provider_health.h"
#include "database/dao/providers.h"

namespace vellmar::database {
namespace {

using namespace dbtest;

class FailoverQueue : public DaoTest {
 protected:
  void queue(AppType app, const char* id, std::optional<std::size_t> sort_index) {
    auto p = make_provider(id, sort_index);
    p.in_failover_queue_ = true;
    ProviderTable(db).save_provider(app, p);
  }
};

TEST_F(FailoverQueue, QueueOrderAndItems) {
  EXPECT_TRUE(FailoverQueueTable(db).get_failover_queue(AppType::Claude).empty());
  EXPECT_TRUE(FailoverQueueTable(db).get_failover_providers(AppType::Claude).empty());

  queue(AppType::Claude, "two", 2);
  queue(AppType::Claude, "absent", std::nullopt);
  queue(AppType::Claude, "zero", 0);
  queue(AppType::Claude, "b-two", 2);
  queue(AppType::Claude, "huge", 1000000);
  ProviderTable(db).save_provider(AppType::Claude, make_provider("outside", 1));
  sql("UPDATE providers SET notes = 'backup' WHERE id = 'zero'");

  auto items = FailoverQueueTable(db).get_failover_queue(AppType::Claude);
  std::vector<std::string> order;
  for (const auto& item : items) order.push_back(item.provider_id_);
  EXPECT_EQ(order, (std::vector<std::string>{"zero", "b-two", "two", "absent", "huge"}));
  EXPECT_EQ(model::to_text(items[0]), R"({"providerId":"zero","providerName":"Name zero","sortIndex":0,"providerNotes":"backup"})");
  EXPECT_EQ(model::to_text(items[3]), R"({"providerId":"absent","providerName":"Name absent","sortIndex":null})");

  std::vector<std::string> providers;
  for (const auto& p : FailoverQueueTable(db).get_failover_providers(AppType::Claude)) providers.push_back(p.id_);
  EXPECT_EQ(providers, order);
  EXPECT_EQ(cached_failover_providers(db, AppType::Claude)->size(), 5u);

  // a broken queued row: the item list fails, the provider list warns and leaves it out
  sql("UPDATE providers SET meta = 'x' WHERE id = 'two'");
  LogCapture log;
  EXPECT_EQ(FailoverQueueTable(db).get_failover_providers(AppType::Claude).size(), 4u);
  EXPECT_EQ(log.count("故障转移队列: 跳过读不出来的 two: "), 1u);
  EXPECT_EQ(cached_failover_providers(db, AppType::Claude)->size(), 4u) << "the change invalidated the cache";
  sql("UPDATE providers SET sort_index = -3 WHERE id = 'two'");
  EXPECT_THROW(FailoverQueueTable(db).get_failover_queue(AppType::Claude), AppError);
}

TEST_F(FailoverQueue, AddingIsIdempotentAndUnknownIdsChangeNothing) {
  ProviderTable(db).save_provider(AppType::Codex, make_provider("p", 1));
  FailoverQueueTable(db).add_to_failover_queue(AppType::Codex, "p");
  FailoverQueueTable(db).add_to_failover_queue(AppType::Codex, "p");
  EXPECT_NO_THROW(FailoverQueueTable(db).add_to_failover_queue(AppType::Codex, "ghost"));
  EXPECT_EQ(FailoverQueueTable(db).get_failover_queue(AppType::Codex).size(), 1u);
  EXPECT_TRUE(FailoverQueueTable(db).get_failover_queue(AppType::Claude).empty());
}

TEST_F(FailoverQueue, RemovalForgetsHealthOfThatApplicationOnlyInOneTransaction) {
  queue(AppType::Claude, "p", 0);
  queue(AppType::Codex, "p", 0);
  queue(AppType::Claude, "q", 1);
  for (auto [id, app] : {std::pair{"p", AppType::Claude}, {"p", AppType::Codex}, {"q", AppType::Claude}})
    ProviderHealthTable(db).update_provider_health(id, app, false, 4, std::string("boom"));

  LogCapture log;
  FailoverQueueTable(db).remove_from_failover_queue(AppType::Claude, "p");
  EXPECT_EQ(log.count("已从故障转移队列移除供应商 p (claude), 并清除其健康状态"), 1u);
  EXPECT_EQ(rows("SELECT provider_id, app_type FROM provider_health ORDER BY provider_id, app_type"),
            (std::vector<std::string>{"p|codex", "q|claude"}));
  EXPECT_EQ(text("SELECT in_failover_queue FROM providers WHERE id = 'p' AND app_type = 'claude'"), "0");

  // when forgetting the health fails, the provider stays queued as well
  sql("CREATE TRIGGER keep_health BEFORE DELETE ON provider_health BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(FailoverQueueTable(db).remove_from_failover_queue(AppType::Claude, "q"), AppError);
  EXPECT_EQ(text("SELECT in_failover_queue FROM providers WHERE id = 'q'"), "1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM provider_health WHERE provider_id = 'q'"), 1);
}

}  // namespace
}  // namespace vellmar::database
