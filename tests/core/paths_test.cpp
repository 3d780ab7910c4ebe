#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace sfs = std::filesystem;
namespace paths = vellmar::paths;
using vellmar::AppError;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::ScopedEnv;
using vellmar::testing::TempDir;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

TEST(Paths, TestHomeOverrideIsTrimmedAndBlankMeansUnset) {
  TempDir dir;
  {
    ScopedEnv env("ZQ_VARNEL_TEST_HOME", ("  " + dir.path().string() + "\t ").c_str());
    EXPECT_EQ(paths::get_home_dir(), dir.path());
    EXPECT_EQ(paths::app_data_dir(), dir / ".vellmar");
    EXPECT_EQ(paths::get_env_backup_dir(), dir / ".vellmar/backups");
  }
  {
    ScopedEnv env("ZQ_VARNEL_TEST_HOME", "   ");
    ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_FALSE(paths::test_home_override());
    EXPECT_EQ(paths::get_home_dir(), dir.path());
  }
}

TEST(Paths, ExpandTilde) {
  TempHome home;
  struct Case {
    const char* text;
    sfs::path expected;
  } cases[] = {
      {"~", home.path()},
      {"~/", home.path() / ""},
      {"~/a/b", home / "a/b"},
      {"~\\dir", home / "dir"},
      {"~user/x", "~user/x"},
      {"a/~/b", "a/~/b"},
      {"/abs/path", "/abs/path"},
      {"relative", "relative"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::expand_tilde_path(c.text), c.expected) << c.text;
}

TEST(Paths, DataDirectoryOverrideFromStore) {
  TempHome home;
  TempDir moved;
  EXPECT_EQ(paths::get_app_config_dir(), home / ".vellmar");
  EXPECT_EQ(paths::app_paths_store_file(), home / ".vellmar/app_paths.json");

  paths::set_app_config_dir_to_store("  " + moved.path().string() + "  ");
  EXPECT_EQ(read_file(home / ".vellmar/app_paths.json"),
            "{\n  \"app_config_dir_override\": \"" + moved.path().string() + "\"\n}");
  // The first write makes the data directory: owner-only, as is the file.
  struct stat st {};
  ASSERT_EQ(::stat((home / ".vellmar").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(paths::app_paths_store_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(paths::get_app_config_dir(), moved.path());
  // The home-based directories do not move.
  EXPECT_EQ(paths::app_data_dir(), home / ".vellmar");
  EXPECT_EQ(paths::get_env_backup_dir(), home / ".vellmar/backups");

  // A leading "~" is stored as typed and resolved on every read.
  sfs::create_directories(home / "data dir");
  paths::set_app_config_dir_to_store(std::string_view("~/data dir"));
  EXPECT_NE(read_file(paths::app_paths_store_file()).find("\"~/data dir\""), std::string::npos);
  EXPECT_EQ(paths::get_app_config_dir(), home / "data dir");

  // Clearing removes the key and keeps the store's other keys.
  write_file(paths::app_paths_store_file(), R"({"other": 1, "app_config_dir_override": "~/data dir"})");
  paths::set_app_config_dir_to_store(std::nullopt);
  EXPECT_EQ(read_file(paths::app_paths_store_file()), "{\n  \"other\": 1\n}");
  EXPECT_EQ(paths::get_app_config_dir(), home / ".vellmar");
  paths::set_app_config_dir_to_store(std::string_view("   "));
  EXPECT_EQ(paths::get_app_config_dir(), home / ".vellmar");
}

TEST(Paths, UnusableOverridesFallBackWithWarnings) {
  TempHome home;
  sfs::path store = home / ".vellmar/app_paths.json";
  {
    LogCapture log;
    write_file(store, R"({"app_config_dir_override": "~/missing"})");
    EXPECT_FALSE(paths::get_app_config_dir_from_store());
    EXPECT_EQ(paths::get_app_config_dir(), home / ".vellmar");
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"Store 中配置的 app_config_dir 不存在: " +
                                                       (home / "missing").string() + "\n将使用默认路径。"});
    // It comes into force once the directory exists and the store is read again.
    sfs::create_directories(home / "missing");
    EXPECT_EQ(paths::get_app_config_dir_from_store(), home / "missing");
    EXPECT_EQ(paths::get_app_config_dir(), home / "missing");
  }
  {
    LogCapture log;
    write_file(store, R"({"app_config_dir_override": 5})");
    EXPECT_FALSE(paths::get_app_config_dir_from_store());
    EXPECT_EQ(paths::get_app_config_dir(), home / ".vellmar");
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"Store 中的 app_config_dir_override 类型不正确，应为字符串"});
  }
  {
    LogCapture log;
    write_file(store, "{not json");
    EXPECT_FALSE(paths::get_app_config_dir_from_store());
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0].rfind("无法创建 Store: ", 0), 0u);
    // A store that cannot be read is not replaced by a setter.
    try {
      paths::set_app_config_dir_to_store(std::string_view("/somewhere"));
      ADD_FAILURE() << "expected a failure";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Message);
      EXPECT_EQ(e.display().rfind("创建 Store 失败: ", 0), 0u) << e.display();
    }
    EXPECT_EQ(read_file(store), "{not json");
  }
}

TEST(Paths, OverrideFollowsTheHomeDirectory) {
  TempDir moved;
  {
    TempHome first;
    paths::set_app_config_dir_to_store(moved.path().string());
    EXPECT_EQ(paths::get_app_config_dir(), moved.path());
  }
  TempHome second;
  EXPECT_EQ(paths::get_app_config_dir(), second / ".vellmar");
}
