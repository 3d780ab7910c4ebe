// The built-in price list and its guarded corrections.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/error.h"
#include "database/price_seed.h"
#include "database/schema.h"
#include "db_test_util.h"

namespace vellmar::database {
namespace {

using namespace dbtest;
using ::testing::ElementsAre;

std::string price_of(sqlite3* db, std::string_view id) {
  return q_text(db, fmt::format("SELECT display_name || ' ' || input_cost_per_million || '/' || output_cost_per_million "
                                "|| '/' || cache_read_cost_per_million || '/' || cache_creation_cost_per_million FROM "
                                "model_pricing WHERE model_id = '{}'",
                                id));
}

Connection seeded() {
  Connection c = memory_db();
  create_tables(c);
  seed_model_pricing(c);
  return c;
}

// The rules the default list keeps: unique lower-case ids, aliases of one display name share prices,
// claude rows price cache writes at 1.25 x input, and only the named families have other cache-write prices.
TEST(PriceSeed, DefaultListKeepsItsRules) {
  const auto prices = default_model_prices();
  EXPECT_EQ(prices.size(), 243u);
  std::set<std::string_view> ids;
  std::map<std::string_view, std::string> by_name;
  int other_cache_writes = 0;
  for (const auto& p : prices) {
    EXPECT_TRUE(ids.insert(p.model_id).second) << p.model_id;
    for (char ch : p.model_id) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << p.model_id;
    std::string tuple = fmt::format("{}/{}/{}/{}", p.input, p.output, p.cache_read, p.cache_creation);
    auto [it, fresh] = by_name.emplace(p.display_name, tuple);
    EXPECT_EQ(it->second, tuple) << p.model_id;
    if (p.model_id.starts_with("claude-"))
      EXPECT_DOUBLE_EQ(std::stod(std::string(p.cache_creation)), 1.25 * std::stod(std::string(p.input))) << p.model_id;
    else if (p.cache_creation != "0")
      ++other_cache_writes;
  }
  EXPECT_EQ(other_cache_writes, 34);
}

TEST(PriceSeed, NewTableHoldsTheListedTextsAndIndex) {
  Connection c = seeded();
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM model_pricing"), 243);
  EXPECT_EQ(q_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_model_pricing_nocase'"), 1);
  struct Row {
    const char* id;
    const char* expected;
  };
  const Row rows[] = {
      {"claude-opus-4-5-20251101", "Claude Opus 4.5 5/25/0.50/6.25"},
      {"claude-3-5-haiku-20241022", "Claude 3.5 Haiku 0.80/4/0.08/1"},
      {"gpt-5.6-luna", "GPT-5.6 Luna 0.20/1.20/0.02/0.25"},
      {"gpt-5-codex-mini-high", "GPT-5 Codex 1.25/10/0.125/0"},
      {"gemini-2.5-flash", "Gemini 2.5 Flash 0.3/2.5/0.03/0"},
      {"k3", "Kimi K3 3.00/15.00/0.30/3.00"},
      {"qwen3.7-flash", "Qwen3.7 Flash 0.03/0.13/0.006/0.0375"},
      {"doubao-seed-2-0-mini", "Doubao Seed 2.0 Mini 0.03/0.31/0.0056/0"},
      {"mimo-v2.6-pro-ultraspeed", "MiMo V2.6 Pro UltraSpeed 4.35/8.7/0.036/0"},
      {"grok-code-fast-1", "Grok Build 0.1 (Code Fast Alias) 1/2/0.20/0"},
      {"command-a", "Cohere Command A 2.50/10/0/0"},
  };
  for (const auto& r : rows) EXPECT_EQ(price_of(c, r.id), r.expected);
}

TEST(PriceSeed, SecondRunChangesNothingAndKeepsUserPrices) {
  Connection c = seeded();
  exec(c, "UPDATE model_pricing SET input_cost_per_million = '1.30' WHERE model_id = 'gpt-5';"
          "INSERT INTO model_pricing VALUES ('my-model', 'Mine', '1', '2', '0', '0');"
          "DELETE FROM model_pricing WHERE model_id = 'o1';");
  LogCapture log;
  seed_model_pricing(c);
  EXPECT_EQ(log.count("已插入 243 条默认模型定价数据"), 1u);
  EXPECT_EQ(price_of(c, "gpt-5"), "GPT-5 1.30/10/0.125/0");
  EXPECT_EQ(price_of(c, "my-model"), "Mine 1/2/0/0");
  EXPECT_EQ(price_of(c, "o1"), "OpenAI o1 15/60/7.50/0");
  const auto before = dump(c);
  seed_model_pricing(c);
  EXPECT_EQ(dump(c), before);
}

// Every older built-in price the corrections know reaches the model's current default in one run.
TEST(PriceSeed, EveryCorrectionChainEndsAtTheDefault) {
  std::map<std::string_view, const DefaultModelPrice*> defaults;
  for (const auto& p : default_model_prices()) defaults[p.model_id] = &p;
  Connection c = seeded();
  Statement set(c,
                "UPDATE model_pricing SET display_name = 'old', input_cost_per_million = ?2, "
                "output_cost_per_million = ?3, cache_read_cost_per_million = ?4, cache_creation_cost_per_million = ?5 "
                "WHERE model_id = ?1");
  for (const auto& corr : model_price_corrections()) {
    set.reset();
    set.bind(1, corr.model_id)
        .bind(2, corr.expected.input)
        .bind(3, corr.expected.output)
        .bind(4, corr.expected.cache_read)
        .bind(5, corr.expected.cache_creation)
        .run();
    seed_model_pricing(c);
    const auto* d = defaults.at(corr.model_id);
    EXPECT_EQ(price_of(c, corr.model_id), fmt::format("{} {}/{}/{}/{}", d->display_name, d->input, d->output,
                                                      d->cache_read, d->cache_creation))
        << corr.model_id << " from " << corr.expected.input;
  }
  // A text that differs from the expected one (0.070 is not 0.07) is left as it is.
  exec(c, "UPDATE model_pricing SET input_cost_per_million = '0.27', output_cost_per_million = '1.10', "
          "cache_read_cost_per_million = '0.070', cache_creation_cost_per_million = '0' WHERE model_id = 'deepseek-chat'");
  seed_model_pricing(c);
  EXPECT_EQ(price_of(c, "deepseek-chat"), "DeepSeek Chat 0.27/1.10/0.070/0");
}

TEST(PriceSeed, FailedCorrectionLeavesTheTableAsItWas) {
  Connection c = seeded();
  // Two older built-in prices to correct, a deleted default row, and a trigger that refuses the second
  // correction.
  exec(c, "UPDATE model_pricing SET input_cost_per_million = '0.27', output_cost_per_million = '1.10', "
          "cache_read_cost_per_million = '0.07' WHERE model_id = 'deepseek-chat';"
          "UPDATE model_pricing SET input_cost_per_million = '0.55', output_cost_per_million = '2.19', "
          "cache_read_cost_per_million = '0.14' WHERE model_id = 'deepseek-reasoner';"
          "DELETE FROM model_pricing WHERE model_id = 'o1';"
          "CREATE TRIGGER stop BEFORE UPDATE ON model_pricing WHEN OLD.model_id = 'deepseek-reasoner' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto before = dump(c);
  try {
    seed_model_pricing(c);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "修复模型 deepseek-reasoner 定价失败: refused");
  }
  EXPECT_EQ(dump(c), before);  // o1 not re-inserted, deepseek-chat not corrected
  EXPECT_EQ(sqlite3_get_autocommit(c), 1);
}

}  // namespace
}  // namespace vellmar::database
