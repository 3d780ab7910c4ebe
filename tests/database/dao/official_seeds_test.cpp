// Seeding the official providers once, and restoring one on demand.
#include <gtest/gtest.h>

#include "dao_fixture.h"
#include "database/dao/providers.h"
#include "database/dao/settings_table.h"

namespace vellmar::database {
namespace {

using namespace dbtest;

class OfficialSeeds : public DaoTest {};

TEST_F(OfficialSeeds, ANewDatabaseGetsFiveOfficialProvidersOnce) {
  ProviderTable(db).save_provider(AppType::Codex, make_provider("mine", 6));
  LogCapture log;
  EXPECT_EQ(ProviderTable(db).seed_official_providers(), 5u);
  EXPECT_EQ(rows("SELECT id, app_type, category, sort_index, is_current, in_failover_queue, settings_config, icon, "
                 "icon_color FROM providers WHERE category = 'official' ORDER BY id"),
            (std::vector<std::string>{
                R"(claude-desktop-official|claude-desktop|official|0|0|0|{"env":{}}|anthropic|#D4915D)",
                R"(claude-official|claude|official|0|0|0|{"env":{}}|anthropic|#D4915D)",
                R"(codex-official|codex|official|7|0|0|{"auth":{},"config":""}|openai|#00A67E)",
                R"(gemini-official|gemini|official|0|0|0|{"env":{},"config":{}}|gemini|#4285F4)",
                R"(grokbuild-official|grokbuild|official|0|0|0|{"config":""}|grok|currentColor)",
            }));
  EXPECT_EQ(count("SELECT COUNT(DISTINCT created_at) FROM providers WHERE category = 'official'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM providers WHERE category = 'official' AND website_url LIKE 'https://%'"), 5);
  EXPECT_EQ(text("SELECT name FROM providers WHERE id = 'codex-official'"), "OpenAI Official");
  EXPECT_EQ(log.count("✓ Seeded official provider: Google Official (gemini)"), 1u);
  EXPECT_TRUE(SettingsTable(db).get_bool_setting("official_providers_seeded"));

  // a second run writes nothing, even after a seed was deleted
  ProviderTable(db).delete_provider(AppType::Gemini, "gemini-official");
  EXPECT_EQ(ProviderTable(db).seed_official_providers(), 0u);
  EXPECT_FALSE(db.provider_exists("gemini-official", AppType::Gemini));
  // only the on-demand restore brings it back
  EXPECT_TRUE(ProviderTable(db).ensure_official_provider("gemini-official", AppType::Gemini));
  EXPECT_EQ(text("SELECT category FROM providers WHERE id = 'gemini-official'"), "official");
}

TEST_F(OfficialSeeds, ExistingSeedsAreSkippedAndLeftAsTheUserEditedThem) {
  auto edited = make_provider("claude-official", 3);
  edited.name_ = "My Claude";
  ProviderTable(db).save_provider(AppType::Claude, edited);
  EXPECT_EQ(ProviderTable(db).seed_official_providers(), 4u);
  EXPECT_FALSE(ProviderTable(db).ensure_official_provider("claude-official", AppType::Claude));
  EXPECT_EQ(rows("SELECT name, sort_index, category FROM providers WHERE id = 'claude-official'"),
            std::vector<std::string>{"My Claude|3|<null>"});
  // "1" also counts as seeded
  sql("UPDATE settings SET value = '1' WHERE key = 'official_providers_seeded'");
  ProviderTable(db).delete_provider(AppType::Codex, "codex-official");
  EXPECT_EQ(ProviderTable(db).seed_official_providers(), 0u);
}

TEST_F(OfficialSeeds, UnknownSeedPairsAndFailuresLeaveTheFlagUnset) {
  try {
    ProviderTable(db).ensure_official_provider("claude-official", AppType::Codex);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "unknown official seed: id=claude-official, app_type=codex");
  }
  EXPECT_TRUE(is_official_seed_id("grokbuild-official"));
  EXPECT_FALSE(is_official_seed_id("Claude-official"));

  // a failing insert stops the run: earlier seeds stay, the flag stays unset, the next run finishes
  fail_writes_of("providers", "NEW.id = 'codex-official'");
  EXPECT_THROW(ProviderTable(db).seed_official_providers(), AppError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM providers"), 2);
  EXPECT_FALSE(SettingsTable(db).get_setting("official_providers_seeded"));
  sql("DROP TRIGGER fail_providers_ins; DROP TRIGGER fail_providers_upd");
  EXPECT_EQ(ProviderTable(db).seed_official_providers(), 3u);
}

}  // namespace
}  // namespace vellmar::database
