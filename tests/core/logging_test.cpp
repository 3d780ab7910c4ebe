// The program log's files: owner-only folders and files, also after a rotation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/logging.h"
#include "support/temp_home.h"

namespace sfs = std::filesystem;
using vellmar::testing::read_file;
using vellmar::testing::TempDir;
namespace logging = vellmar::logging;

namespace {

mode_t link_mode_of(const sfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The process umask set to the usual 022 for the object's life, so default modes would show.
struct Umask022 {
  mode_t saved = ::umask(022);
  ~Umask022() { ::umask(saved); }
};

// Puts the console logger back after a test replaced the default logger.
struct RestoreConsole {
  ~RestoreConsole() { logging::init_console(); }
};

TEST(AppLog, DataAndLogFoldersAndTheLogFileAreOwnerOnly) {
  Umask022 umask;
  RestoreConsole restore;
  TempDir dir;
  sfs::path data = dir / "home" / ".vellmar";
  logging::init_app_log(data / "logs");
  spdlog::info("first line");
  logging::flush();

  EXPECT_EQ(link_mode_of(dir / "home"), 0700u);
  EXPECT_EQ(link_mode_of(data), 0700u);
  EXPECT_EQ(link_mode_of(data / "logs"), 0700u);
  sfs::path file = data / "logs" / std::string(logging::app_log_file_name);
  EXPECT_EQ(link_mode_of(file), 0600u);
  EXPECT_NE(read_file(file).find("first line"), std::string::npos);
}

TEST(AppLog, AnExistingWiderLogIsNarrowedAndRotatedFilesStayOwnerOnly) {
  Umask022 umask;
  TempDir dir;
  sfs::path logs = dir / "logs";
  sfs::create_directory(logs);
  vellmar::testing::write_file(logs / "x.log", "old\n");
  ::chmod((logs / "x.log").c_str(), 0644);

  auto sink = logging::private_rotating_sink(logs, "x.log", 200, 2);
  EXPECT_EQ(link_mode_of(logs / "x.log"), 0600u);
  spdlog::logger logger("rotation", sink);
  for (int i = 0; i < 20; ++i) logger.info("a line long enough to fill the small file quickly {}", i);
  logger.flush();

  for (const char* name : {"x.log", "x.1.log", "x.2.log"}) {
    ASSERT_TRUE(sfs::exists(logs / name)) << name;
    EXPECT_EQ(link_mode_of(logs / name), 0600u) << name;
  }
}

}  // namespace
