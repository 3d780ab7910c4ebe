#include "services/provider/provider_model.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "model/record.h"
#include "support/helpers.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::services::provider;
using model::AppType;

TEST(ProviderModel, EffectiveCategoryAndUnreadableRows) {
  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProviderTable table(db);
  auto store = [&](AppType app, std::string_view text) {
    table.save_provider(app, model::from_text<model::Provider>(text));
  };
  store(AppType::Claude, R"({"id":"c","name":"C","settingsConfig":{},"category":"official"})");
  store(AppType::Codex, R"({"id":"x","name":"X","settingsConfig":{},"category":"official"})");
  store(AppType::Codex, R"({"id":"k","name":"K","settingsConfig":{"auth":{"OPENAI_API_KEY":"k"}},"category":"custom"})");
  store(AppType::Gemini, R"({"id":"g","name":"G","settingsConfig":{},"meta":{"providerType":"google-official"}})");
  store(AppType::Agy, R"({"id":"a","name":"A","settingsConfig":{},"category":"official"})");
  store(AppType::Copilot, R"({"id":"o","name":"O","settingsConfig":{"env":{}}})");
  store(AppType::Copilot, R"({"id":"b","name":"B","settingsConfig":{"provider":{"baseUrl":"https://x"}}})");

  struct Case {
    AppType app;
    std::optional<std::string> id;
    std::string answer;  // "-" for none
  };
  const Case cases[] = {
      {AppType::Claude, "c", "fb"},  // official Claude providers keep the fallback
      {AppType::Codex, "x", "official"},  {AppType::Codex, "k", "fb"},       {AppType::Codex, "nope", "fb"},
      {AppType::Codex, std::nullopt, "fb"}, {AppType::Gemini, "g", "official"}, {AppType::Agy, "a", "official"},
      {AppType::Copilot, "o", "official"},  {AppType::Copilot, "b", "fb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effective_provider_category(db, c.app, c.id, std::string("fb")).value_or("-"), c.answer)
        << model::as_str(c.app) << " " << c.id.value_or("<none>");
  }
  EXPECT_EQ(effective_provider_category(db, AppType::Claude, "c", std::nullopt), std::nullopt);

  EXPECT_TRUE(list_unreadable_provider_rows(db, AppType::Codex).empty());
  {
    auto conn = db.lock_conn();
    database::Statement(conn, "UPDATE providers SET settings_config = '{broken' WHERE id = 'k' AND app_type = 'codex'").run();
  }
  const auto rows = list_unreadable_provider_rows(db, AppType::Codex);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id_, "k");
  EXPECT_FALSE(rows[0].error_.empty());
  EXPECT_TRUE(list_unreadable_provider_rows(db, AppType::Claude).empty());
}

TEST(ProviderModel, FailureTexts) {
  EXPECT_NO_THROW(route_switch_error(std::nullopt));
  AppError e = error_of([] { route_switch_error(std::string("port busy")); });
  EXPECT_EQ(e.kind(), AppError::Kind::Message);
  EXPECT_EQ(e.display(), "切换路由失败: port busy");

  EXPECT_EQ(command_timeout_message(std::nullopt), "Command timed out");
  EXPECT_EQ(command_timeout_message(std::chrono::milliseconds(30'000)), "Command timed out after 30s");
  EXPECT_EQ(command_timeout_message(std::chrono::milliseconds(1'999)), "Command timed out after 1s");
}

}  // namespace
