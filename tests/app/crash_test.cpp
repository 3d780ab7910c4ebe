#include "app/crash.h"

#include <csignal>
#include <chrono>

#include "support/temp_home.h"

namespace vellmar::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(CrashReport, BlockHasTheFixedLayout) {
  CrashInfo info;
  info.time = "2026-01-02 03:04:05.006";
  info.system_info = "OS: linux (unix)\nArch: x86_64";
  info.message = "boom";
  info.file = "src/x.cpp";
  info.line = 12;
  info.column = 7;
  info.backtrace = "   0: frame";
  std::string sep(80, '='), rule(40, '-');
  std::string expected = "\n" + sep + "\n[CRASH REPORT] 2026-01-02 03:04:05.006\n" + sep + "\n\n" + rule +
                         "\nSystem Information\n" + rule + "\nOS: linux (unix)\nArch: x86_64\n\n" + rule +
                         "\nError Details\n" + rule +
                         "\nMessage: boom\n\nLocation: File: src/x.cpp\n         Line: 12\n         Column: 7\n\n" + rule +
                         "\nStack Trace (Backtrace)\n" + rule + "\n   0: frame\n\n" + sep + "\n";
  EXPECT_EQ(build_crash_report(info), expected);
}

TEST(CrashReport, TimeAndSystemInformation) {
  std::string t = crash_time_text(std::chrono::system_clock::now());
  ASSERT_EQ(t.size(), 23u) << t;  // "YYYY-mm-dd HH:MM:SS.mmm"
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[19], '.');
  EXPECT_EQ(crash_time_text(std::chrono::system_clock::time_point(std::chrono::seconds(-5))), "unknown");
  std::string info = system_info_text();
  EXPECT_EQ(info.rfind("OS: linux (unix)\nArch: ", 0), 0u) << info;
  EXPECT_NE(info.find("\nApp Version: " VELLMAR_VERSION "\nWorking Dir: "), std::string::npos);
  EXPECT_NE(info.find("\nThread: "), std::string::npos);
  EXPECT_NE(info.find("(ID: ThreadId("), std::string::npos);
  EXPECT_FALSE(capture_backtrace().empty());
}

TEST(CrashLog, RotatesAtExactlyFiveMebibytes) {
  testing::TempDir dir;
  fs::path log = dir / "crash.log";
  write_file(log, std::string(crash_log_rotate_bytes - 1, 'a'));
  ASSERT_TRUE(append_crash_report(log, "new"));
  EXPECT_FALSE(fs::exists(dir / "crash.log.1"));
  EXPECT_EQ(fs::file_size(log), crash_log_rotate_bytes + 2);

  write_file(log, std::string(crash_log_rotate_bytes, 'b'));
  write_file(dir / "crash.log.1", "older");
  write_file(dir / "crash.log.2", "oldest");
  ASSERT_TRUE(append_crash_report(log, "report"));
  EXPECT_EQ(read_file(log), "report");
  EXPECT_EQ(fs::file_size(dir / "crash.log.1"), crash_log_rotate_bytes);
  EXPECT_EQ(read_file(dir / "crash.log.2"), "older");
}

TEST(CrashLog, NewLogIsOwnerOnly) {
  testing::TempDir dir;
  ASSERT_TRUE(append_crash_report(dir / "crash.log", "report"));
  EXPECT_EQ(fs::status(dir / "crash.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(CrashLog, UnwritableDirectoryStillAnswers) {
  testing::TempDir dir;
  write_file(dir / "file", "x");
  EXPECT_FALSE(append_crash_report(dir / "file" / "sub" / "crash.log", "r"));
}

TEST(CrashLogDeathTest, PanicWritesTheReportUnderTheHomeBeforeSetup) {
  GTEST_FLAG_SET(death_test_style, "fast");
  testing::TempHome home;
  EXPECT_DEATH(
      {
        install_panic_hook();
        panic("invariant broken");
      },
      "CRASH REPORT");
  std::string log = read_file(home / ".vellmar/crash.log");
  EXPECT_NE(log.find("Message: invariant broken\n"), std::string::npos) << log;
  EXPECT_NE(log.find("crash_test.cpp\n         Line: "), std::string::npos);
  EXPECT_NE(log.find("Thread: main"), std::string::npos);
}

TEST(CrashLogDeathTest, UnhandledExceptionOfAnyTypeIsReported) {
  GTEST_FLAG_SET(death_test_style, "fast");
  testing::TempHome home;
  EXPECT_DEATH(
      {
        install_panic_hook();
        set_crash_log_dir(home / "data");
        std::thread([] { throw 42; }).join();
      },
      "Crash log saved to");
  std::string log = read_file(home / "data/crash.log");
  EXPECT_NE(log.find("Message: terminate called after throwing an instance of 'int'"), std::string::npos) << log;
  EXPECT_NE(log.find("Thread: unnamed"), std::string::npos) << log;
}

TEST(CrashLogDeathTest, FatalSignalIsReported) {
  GTEST_FLAG_SET(death_test_style, "fast");
  testing::TempHome home;
  EXPECT_DEATH(
      {
        install_panic_hook();
        raise(SIGSEGV);
      },
      "CRASH REPORT");
  std::string log = read_file(home / ".vellmar/crash.log");
  EXPECT_NE(log.find("Message: fatal signal SIGSEGV (11)"), std::string::npos) << log;
}

}  // namespace
}  // namespace vellmar::app
