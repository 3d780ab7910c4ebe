#include "live/first_write_backup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/hashing.h"
#include "core/paths.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::live;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

std::size_t file_count(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(FirstWriteBackup, WrittenOnceAndNeverAgain) {
  TempHome home;
  auto data = paths::app_data_dir();
  auto live = home / ".claude/settings.json";
  std::string prefix = hashing::sha256_hex(live.string()).substr(0, 12) + "-";
  auto dir = live_first_write_backup_dir(data);
  EXPECT_EQ(dir, data / "backups" / "live-first-write");

  backup_live_first_write(data, live, std::string_view("{\"a\": 1}"));
  EXPECT_EQ(read_file(dir / (prefix + "settings.json")), "{\"a\": 1}");
  EXPECT_EQ(read_file(dir / (prefix + "settings.json.source")), live.string());
  struct stat st {};
  ASSERT_EQ(::stat((dir / (prefix + "settings.json")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  backup_live_first_write(data, live, std::string_view("{\"a\": 2}"));
  EXPECT_EQ(read_file(dir / (prefix + "settings.json")), "{\"a\": 1}");
  EXPECT_EQ(file_count(dir), 2u);

  // The marker alone still prevents a new backup.
  std::filesystem::remove(dir / (prefix + "settings.json"));
  backup_live_first_write(data, live, std::string_view("{\"a\": 3}"));
  EXPECT_EQ(file_count(dir), 1u);
}

TEST(FirstWriteBackup, MissingLiveFileLeavesOnlyTheMarker) {
  TempHome home;
  auto data = paths::app_data_dir();
  auto live = home / ".codex/auth.json";
  backup_live_first_write(data, live, std::nullopt);
  auto dir = live_first_write_backup_dir(data);
  EXPECT_EQ(file_count(dir), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / (first_write_backup_name(live) + ".source")));
}

TEST(FirstWriteBackup, Names) {
  std::string root_digest = hashing::sha256_hex("/").substr(0, 12);
  EXPECT_EQ(first_write_backup_name("/"), root_digest + "-file");
  EXPECT_EQ(first_write_backup_name("a/.."), hashing::sha256_hex("a/..").substr(0, 12) + "-file");
  EXPECT_EQ(first_write_backup_name("/x/dir/"), hashing::sha256_hex("/x/dir/").substr(0, 12) + "-dir");
  EXPECT_EQ(first_write_backup_name("config.toml"), hashing::sha256_hex("config.toml").substr(0, 12) + "-config.toml");
}

}  // namespace
