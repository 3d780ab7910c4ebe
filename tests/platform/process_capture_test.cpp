// Running a program to its end with both outputs captured and a time limit, and the start time of a
// running process.
#include "platform/process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace vellmar::platform {
namespace {

TEST(CapturedRun, OutputsExitCodeExtraEnvironmentAndTheTimeLimit) {
  auto run = run_captured("/bin/sh", {"-c", "echo out; echo \"err $EXTRA_X\" >&2; exit 3"}, {{"EXTRA_X", "set"}},
                          std::chrono::seconds(20));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "out\n");
  EXPECT_EQ(run->err, "err set\n");
  EXPECT_EQ(run->exit_code, 3);

  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_captured("/bin/sh", {"-c", "sleep 30"}, {}, std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  EXPECT_THROW(run_captured("/nonexistent/program", {}, {}, std::chrono::seconds(1)), std::exception);
}

TEST(ProcessStart, OwnProcessStartedBeforeNowAndNoneForAMissingPid) {
  auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto own = process_start_unix_ms(::getpid());
  ASSERT_TRUE(own);
  EXPECT_LE(*own, now_ms + 1000);
  EXPECT_GT(*own, now_ms - 24ull * 3600 * 1000);
  EXPECT_FALSE(process_start_unix_ms(0));
  EXPECT_FALSE(process_start_unix_ms(4'000'000));  // above the kernel's pid limit
}

TEST(ProcessTable, ListsOwnProcessAndAChildWithItsArguments) {
  pid_t child = spawn_detached({"/bin/sh", "-c", "sleep 30; true", "two words"});
  std::optional<ProcessEntry> seen;
  for (int i = 0; i < 100 && !seen; ++i) {
    auto table = list_processes();
    ASSERT_TRUE(table);
    for (const auto& p : *table) {
      if (p.pid == ::getpid()) EXPECT_EQ(p.start_unix_ms, process_start_unix_ms(::getpid()));
      if (p.pid == child && p.argv.size() == 4) seen = p;  // once the child has run its program
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::optional<std::uint64_t> child_start = process_start_unix_ms(child);
  ::kill(child, SIGKILL);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->argv, (std::vector<std::string>{"/bin/sh", "-c", "sleep 30; true", "two words"}));
  EXPECT_EQ(seen->start_unix_ms, child_start);
}

}  // namespace
}  // namespace vellmar::platform
