#include "database/dao/universal_providers.h"

#include <gtest/gtest.h>

#include <thread>

#include "dao_fixture.h"

namespace vellmar::database::dbtest {
namespace {

model::UniversalProvider make_universal(std::string id) {
  model::UniversalProvider p;
  p.id_ = id;
  p.name_ = "U " + id;
  p.provider_type_ = "custom";
  p.apps_.claude_ = true;
  p.base_url_ = "https://api.example.test";
  p.api_key_ = "sk-" + id;
  return p;
}

TEST(UniversalProviderRecord, MinimalRecordReadsAndWritesItsFixedKeys) {
  auto p = model::from_text<model::UniversalProvider>(
      R"({"id":"u","name":"N","providerType":"t","apps":{},"baseUrl":"b","apiKey":"k","notes":null})");
  EXPECT_EQ(model::to_text(p),
            R"({"id":"u","name":"N","providerType":"t","apps":{"claude":false,"codex":false,"gemini":false},)"
            R"("baseUrl":"b","apiKey":"k","models":{}})");
  auto q = model::from_text<model::UniversalProvider>(
      R"({"id":"u","name":"N","providerType":"t","apps":{"claude":true,"opencode":true},"baseUrl":"b","apiKey":"k",)"
      R"("models":{"codex":{"reasoningEffort":"high"}},"createdAt":-5})");
  EXPECT_TRUE(q.apps_.claude_);
  EXPECT_EQ(q.created_at_, -5);
  EXPECT_EQ(model::to_text(q.models_), R"({"codex":{"reasoningEffort":"high"}})");
}

TEST(UniversalProviderRecord, BadRecordsFailWithTheReadersTexts) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"id":"u","providerType":"t","apps":{},"baseUrl":"b"})", "missing field `name`"},
      {R"({"id":"u","name":"N","providerType":"t","apps":{},"baseUrl":"b"})", "missing field `apiKey`"},
      {R"({"id":"u","name":"N","providerType":"t","apps":{},"baseUrl":"b","apiKey":"k","sortIndex":-1})", nullptr},
      {R"({"id":"u","name":"N","providerType":"t","apps":{},"baseUrl":"b","apiKey":"k","sortIndex":1.0})", nullptr},
      {R"({"id":"u","name":"N","providerType":"t","apps":{},"baseUrl":"b","apiKey":"k","models":null})", nullptr},
      {R"(["u","N","t",{},"b","k",{},null,null,null,null,null,null])",
       "invalid length 13, expected struct UniversalProvider with 14 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      model::from_value<model::UniversalProvider>(json::parse(c.json));
      FAIL();
    } catch (const model::DecodeError& e) {
      if (c.message) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }
  // A repeated key is only visible in text.
  try {
    model::from_text<model::UniversalProvider>(
        R"({"id":"u","name":"N","providerType":"t","apps":{},"baseUrl":"b","baseUrl":"c","apiKey":"k"})");
    FAIL();
  } catch (const model::DecodeError& e) {
    EXPECT_EQ(e.message(), "duplicate field `baseUrl`");
  }
}

class UniversalStore : public DaoTest {};

TEST_F(UniversalStore, SavesReplaceByIdAndDeletesRemoveOne) {
  EXPECT_TRUE(database::UniversalProviderTable(db).get_all_universal_providers().empty());
  EXPECT_FALSE(database::UniversalProviderTable(db).delete_universal_provider("nope"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'universal_providers'"), 0);

  database::UniversalProviderTable(db).save_universal_provider(make_universal("a"));
  database::UniversalProviderTable(db).save_universal_provider(make_universal("b"));
  auto a2 = make_universal("a");
  a2.name_ = "renamed";
  a2.notes_ = "n";
  database::UniversalProviderTable(db).save_universal_provider(a2);
  EXPECT_EQ(database::UniversalProviderTable(db).get_universal_provider("a"), a2);
  EXPECT_EQ(database::UniversalProviderTable(db).get_universal_provider("b"), make_universal("b"));

  EXPECT_TRUE(database::UniversalProviderTable(db).delete_universal_provider("a"));
  auto all = database::UniversalProviderTable(db).get_all_universal_providers();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.begin()->first, "b");
  const std::string stored = text("SELECT value FROM settings WHERE key = 'universal_providers'");
  EXPECT_EQ(stored, json::to_compact(json::parse(stored)));  // no insignificant whitespace
}

TEST_F(UniversalStore, AnUnreadableValueStopsEveryEditAndStaysAsItIs) {
  sql("INSERT INTO settings (key, value) VALUES ('universal_providers', '[1, 2]')");
  for (auto op : std::vector<std::function<void()>>{
           [&] { database::UniversalProviderTable(db).get_all_universal_providers(); },
           [&] { database::UniversalProviderTable(db).save_universal_provider(make_universal("a")); },
           [&] { database::UniversalProviderTable(db).delete_universal_provider("a"); },
       }) {
    try {
      op();
      FAIL();
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Database);
      EXPECT_EQ(e.text().rfind("解析统一供应商数据失败: ", 0), 0u) << e.text();
    }
  }
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'universal_providers'"), "[1, 2]");
}

TEST_F(UniversalStore, ConcurrentSavesKeepEveryRecord) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        database::UniversalProviderTable(db).save_universal_provider(
            make_universal(std::to_string(t) + "-" + std::to_string(i)));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(database::UniversalProviderTable(db).get_all_universal_providers().size(), 40u);
}

}  // namespace
}  // namespace vellmar::database::dbtest
