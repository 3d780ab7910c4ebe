#include "app/startup_status.h"

#include "core/json.h"

namespace vellmar::app {
namespace {

TEST(StartupStatus, SlotsAreReadOrTakenAsTheCommandsNeed) {
  reset_startup_status();
  EXPECT_FALSE(init_error_snapshot());
  EXPECT_FALSE(take_skills_migration_result());
  EXPECT_FALSE(take_config_migrated());

  store_init_error({"/data/vellmar.db", "数据库版本过新", "db_version_too_new", 31, 30});
  ASSERT_TRUE(init_error_snapshot());
  EXPECT_EQ(json::to_compact(init_error_snapshot()->to_json()),
            R"({"path":"/data/vellmar.db","error":"数据库版本过新","kind":"db_version_too_new","db_version":31,"supported_version":30})");
  EXPECT_TRUE(init_error_snapshot());  // a snapshot leaves the slot as it is
  EXPECT_EQ(json::to_compact(InitErrorPayload{"p", "e"}.to_json()), R"({"path":"p","error":"e"})");

  mark_config_migrated();
  EXPECT_TRUE(take_config_migrated());
  EXPECT_FALSE(take_config_migrated());

  record_skills_migration_count(3);
  auto r = take_skills_migration_result();
  ASSERT_TRUE(r);
  EXPECT_EQ(json::to_compact(r->to_json()), R"({"count":3,"error":null})");
  EXPECT_FALSE(take_skills_migration_result());
  record_skills_migration_error("导入失败");
  EXPECT_EQ(json::to_compact(take_skills_migration_result()->to_json()), R"({"count":0,"error":"导入失败"})");
  reset_startup_status();
}

}  // namespace
}  // namespace vellmar::app
