#include <gtest/gtest.h>

#include "model/app_type.h"
#include "core/error.h"
#include "support/config_dir_override.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/hermes/hermes_memory.h"

namespace vellmar::tools {
namespace {

namespace sfs = std::filesystem;
using vellmar::testing::read_file;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

struct HermesDirOverride : vellmar::testing::ScopedConfigDirOverrides {
  explicit HermesDirOverride(std::string dir) : ScopedConfigDirOverrides(model::AppType::Hermes, std::move(dir)) {}
};

TEST(HermesMemoryFiles, FolderFollowsTheHermesDirectory) {
  TempHome home;
  ScopedEnv hermes("HERMES_HOME", "/opt/hermes");
  EXPECT_EQ(hermes_memories_dir(), home / ".hermes/memories");  // a test home wins over HERMES_HOME
  HermesDirOverride dir("~/hermes-conf");
  EXPECT_EQ(hermes_memories_dir(), home / "hermes-conf/memories");
  write_hermes_memory_file(MemoryKind::User, "u");
  EXPECT_EQ(read_file(home / "hermes-conf/memories/USER.md"), "u");
}

TEST(HermesMemoryFiles, WritesEachKind) {
  TempHome home;
  const sfs::path dir = home / ".hermes/memories";
  ASSERT_FALSE(sfs::exists(dir));

  write_hermes_memory_file(MemoryKind::User, "# 用户\nlikes tea\n");
  EXPECT_EQ(read_file(dir / "USER.md"), "# 用户\nlikes tea\n");
  EXPECT_FALSE(sfs::exists(dir / "MEMORY.md"));

  write_hermes_memory_file(MemoryKind::Memory, "first");
  write_hermes_memory_file(MemoryKind::Memory, "");  // empty text: an empty file, not a missing one
  ASSERT_TRUE(sfs::is_regular_file(dir / "MEMORY.md"));
  EXPECT_EQ(read_file(dir / "MEMORY.md"), "");
  EXPECT_EQ(read_file(dir / "USER.md"), "# 用户\nlikes tea\n");
  // Nothing but the two files is left behind.
  EXPECT_EQ(std::distance(sfs::directory_iterator(dir), sfs::directory_iterator()), 2);
}

TEST(HermesMemoryFiles, FailedWriteNamesThePathAndKeepsTheFile) {
  TempHome home;
  write_file(home / ".hermes/memories/USER.md", "kept");
  // The memories folder cannot take a new file: its place holds a file, not a folder.
  HermesDirOverride dir((home / "blocked").string());
  write_file(home / "blocked/memories", "a file");
  try {
    write_hermes_memory_file(MemoryKind::Memory, "new");
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_NE(e.display().find((home / "blocked/memories").string()), std::string::npos) << e.display();
  }
  EXPECT_EQ(read_file(home / "blocked/memories"), "a file");
  EXPECT_EQ(read_file(home / ".hermes/memories/USER.md"), "kept");
}

TEST(HermesMemoryFiles, KindNames) {
  EXPECT_EQ(hermes_memory_file_name(MemoryKind::Memory), "MEMORY.md");
  EXPECT_EQ(hermes_memory_file_name(MemoryKind::User), "USER.md");
  EXPECT_EQ(model::from_text<MemoryKind>(R"("user")"), MemoryKind::User);
  EXPECT_EQ(model::to_value(MemoryKind::Memory), json::value("memory"));
  EXPECT_THROW(model::from_text<MemoryKind>(R"("USER")"), std::exception);
}

}  // namespace
}  // namespace vellmar::tools
