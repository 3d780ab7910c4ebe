#include "tools/dsh/dsh_write_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/scoped_env.h"
#include "tools/dsh/dsh_config.h"
#include "support/temp_home.h"
#include "support/helpers.h"

namespace vellmar::tools {
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

sfs::path lock_of(const sfs::path& p) { return sfs::path(p.string() + ".lock"); }

void age_file(const sfs::path& p, std::chrono::seconds by) {
  sfs::last_write_time(p, sfs::file_time_type::clock::now() - by);
}

ino_t inode_of(const sfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

// A process id that belonged to a child which has exited and been waited for.
std::uint32_t exited_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

std::string kind_and_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return std::string(AppError::kind_name(e.kind())) + ": " + e.text();
  }
  return "<no error>";
}

class DshWritePlan : public ::testing::Test {
 protected:
  sfs::path file(const char* name) const { return home_ / "dsh" / name; }
  TempHome home_;
  testing::ScopedEnv dsh_home_{"DSH_HOME", nullptr};
};

DshPlan plan_of(std::vector<std::string> texts) {
  return [texts](const std::vector<std::string>&) { return texts; };
}

TEST(DshLockPid, Parsing) {
  EXPECT_EQ(parse_dsh_lock_pid("  123 \n"), 123u);
  EXPECT_EQ(parse_dsh_lock_pid("+42"), 42u);
  EXPECT_EQ(parse_dsh_lock_pid("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "-", "-5", "4294967296", "12a", "1 2", "++1"}) {
    EXPECT_FALSE(parse_dsh_lock_pid(bad)) << bad;
  }
  EXPECT_FALSE(dsh_process_is_gone(static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(dsh_process_is_gone(exited_pid()));
  EXPECT_TRUE(dsh_process_is_gone(4000000000u));
}

TEST_F(DshWritePlan, WritesChangedTargetsRunsTheCommitAndReleasesTheLocks) {
  sfs::path a = file("a.yml"), b = file("sub/b.yml");
  write_file(a, "old a\n");
  write_file(b, "same\n");
  ino_t b_inode = inode_of(b);
  bool committed = false;
  std::vector<std::string> seen;
  run_dsh_write_plan(
      {a, b},
      [&](const std::vector<std::string>& texts) {
        seen = texts;
        EXPECT_TRUE(sfs::exists(lock_of(a)));
        EXPECT_TRUE(sfs::exists(lock_of(b)));
        EXPECT_EQ(read_file(lock_of(a)), std::to_string(::getpid()) + "\n");
        return std::vector<std::string>{"new a\n", "same\n"};
      },
      [&] {
        EXPECT_EQ(read_file(a), "new a\n");
        committed = true;
      });
  EXPECT_EQ(seen, (std::vector<std::string>{"old a\n", "same\n"}));
  EXPECT_TRUE(committed);
  EXPECT_EQ(read_file(a), "new a\n");
  EXPECT_EQ(inode_of(b), b_inode);  // unchanged text: not rewritten
  EXPECT_FALSE(sfs::exists(lock_of(a)));
  EXPECT_FALSE(sfs::exists(lock_of(b)));
}

TEST_F(DshWritePlan, ProfilePatchesHoldingSecretsAreOwnerOnly) {
  mode_t saved_umask = ::umask(022);
  sfs::path desktop = dsh_profile_patch_path("desktop"), web = dsh_profile_patch_path("web");
  const std::string text = "- id: s\n  config:\n    env:\n      API_KEY: secret-value\n";
  run_dsh_write_plan({desktop, web}, plan_of({text, text}), nullptr);
  for (const sfs::path& patch : {desktop, web}) {
    SCOPED_TRACE(patch.string());
    EXPECT_EQ(read_file(patch), text);
    EXPECT_EQ(mode_of(patch), 0600u);
    EXPECT_EQ(mode_of(patch.parent_path()), 0700u);
  }
  EXPECT_EQ(mode_of(home_ / ".dsh" / "profiles"), 0700u);
  EXPECT_EQ(mode_of(home_ / ".dsh"), 0700u);

  // A rewrite keeps a mode the user chose.
  ::chmod(web.c_str(), 0640);
  run_dsh_write_plan({web}, plan_of({"- id: y\n"}), nullptr);
  EXPECT_EQ(mode_of(web), 0640u);
  ::umask(saved_umask);
}

TEST_F(DshWritePlan, HeldLocksFailAtOnceAndStaleOnesAreTakenOver) {
  sfs::path a = file("a.yml"), b = file("b.yml"), c = file("c.yml");
  write_file(c, "c\n");
  write_file(lock_of(c), std::to_string(::getpid()) + "\n");
  bool planned = false;
  auto plan = [&](const std::vector<std::string>& t) {
    planned = true;
    return t;
  };
  EXPECT_EQ(kind_and_text([&] { run_dsh_write_plan({c, a, b}, plan, {}); }),
            "Conflict: DeepSeek Harness is saving its configuration; retry shortly");
  EXPECT_FALSE(planned);
  EXPECT_FALSE(sfs::exists(lock_of(a)));
  EXPECT_FALSE(sfs::exists(lock_of(b)));
  EXPECT_EQ(read_file(lock_of(c)), std::to_string(::getpid()) + "\n");

  struct Case {
    std::string content;
    std::chrono::seconds age;
    bool stale;
  } cases[] = {
      {std::to_string(::getpid()) + "\n", std::chrono::seconds(30), false},
      {std::to_string(::getpid()) + "\n", std::chrono::seconds(700), true},
      {std::to_string(exited_pid()) + "\n", std::chrono::seconds(0), true},
      {" +" + std::to_string(exited_pid()) + " \n", std::chrono::seconds(0), true},
      {"not a pid", std::chrono::seconds(590), false},
      {"0\n", std::chrono::seconds(30), false},
      {"0\n", std::chrono::seconds(3600), true},
      {"-" + std::to_string(exited_pid()), std::chrono::seconds(0), false},
  };
  for (const auto& k : cases) {
    write_file(lock_of(c), k.content);
    age_file(lock_of(c), k.age);
    planned = false;
    std::string outcome = kind_and_text([&] { run_dsh_write_plan({c}, plan, {}); });
    EXPECT_EQ(planned, k.stale) << k.content << " " << k.age.count();
    EXPECT_EQ(sfs::exists(lock_of(c)), !k.stale) << k.content;
    if (!k.stale) {
      EXPECT_EQ(read_file(lock_of(c)), k.content);
    }
    sfs::remove(lock_of(c));
  }
}

TEST_F(DshWritePlan, FailedCommitRestoresEveryWrittenFileAndDeletesCreatedOnes) {
  sfs::path a = file("a.yml"), b = file("b.yml"), fresh = file("new/c.yml");
  write_file(a, "# a\nkeep: 1\n");
  write_file(b, "b\r\n");
  EXPECT_EQ(kind_and_text([&] {
              run_dsh_write_plan({a, b, fresh}, plan_of({"A", "B", "C"}), [&] {
                EXPECT_EQ(read_file(fresh), "C");
                throw AppError::database("row failed");
              });
            }),
            "Database: row failed");
  EXPECT_EQ(read_file(a), "# a\nkeep: 1\n");
  EXPECT_EQ(read_file(b), "b\r\n");
  EXPECT_FALSE(sfs::exists(fresh));
  EXPECT_FALSE(sfs::exists(lock_of(fresh)));
}

TEST_F(DshWritePlan, FailedWriteStopsAndRestoresTheEarlierOnes) {
  sfs::path a = file("a.yml"), b = file("b.yml"), c = file("c.yml");
  write_file(a, "a\n");
  write_file(c, "c\n");
  // b's path resolves into a directory that a file blocks, so writing it fails.
  write_file(file("blocker"), "x");
  sfs::create_symlink(file("blocker") / "b.yml", b);
  std::string outcome = kind_and_text([&] { run_dsh_write_plan({a, b, c}, plan_of({"A", "B", "C"}), {}); });
  EXPECT_EQ(outcome.rfind("Io: ", 0), 0u) << outcome;
  EXPECT_EQ(read_file(a), "a\n");
  EXPECT_EQ(read_file(c), "c\n");
}

TEST_F(DshWritePlan, RestoreFailuresJoinTheError) {
  sfs::path a = file("a.yml"), b = file("b.yml");
  write_file(a, "a\n");
  std::string outcome = kind_and_text([&] {
    run_dsh_write_plan({a, b}, plan_of({"A", "B"}), [&] {
      // Directories with content now stand where both files were: neither can be put back.
      for (const sfs::path& p : {a, b}) {
        sfs::remove(p);
        write_file(p / "inside", "x");
      }
      throw AppError::message("later step failed");
    });
  });
  EXPECT_EQ(outcome.rfind("Message: later step failed; restoring DeepSeek Harness configuration failed: ", 0), 0u)
      << outcome;
  // Last written first: b's failure is listed before a's.
  std::string failures = outcome.substr(outcome.find("failed: ") + 8);
  std::size_t sep = failures.find("; ");
  ASSERT_NE(sep, std::string::npos) << outcome;
  EXPECT_NE(failures.substr(0, sep).find(b.string()), std::string::npos) << outcome;
  EXPECT_NE(failures.substr(sep).find(a.string()), std::string::npos) << outcome;
}

TEST_F(DshWritePlan, UnexpectedExceptionsRestoreAndGoOn) {
  sfs::path a = file("a.yml");
  write_file(a, "a\n");
  EXPECT_THROW(run_dsh_write_plan({a}, plan_of({"A"}), [] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(read_file(a), "a\n");
  EXPECT_FALSE(sfs::exists(lock_of(a)));
}

TEST_F(DshWritePlan, PlanRefusalsAndCountMismatchWriteNothing) {
  sfs::path a = file("a.yml"), b = file("b.yml"), c = file("x/cordis.patch.yml");
  write_file(a, "a\n");
  EXPECT_EQ(kind_and_text([&] { run_dsh_write_plan({a, b, c}, plan_of({"A", "B"}), [] { FAIL(); }); }),
            "Message: DeepSeek Harness write plan returned 2 file(s) for 3 file(s); nothing was written");
  EXPECT_EQ(read_file(a), "a\n");
  EXPECT_FALSE(sfs::exists(b));

  write_file(c, "- [unclosed\n");
  std::string outcome = kind_and_text([&] {
    run_dsh_write_plan(
        {a, c},
        [](const std::vector<std::string>&) -> std::vector<std::string> {
          throw AppError::config("Invalid DeepSeek Harness profile YAML: something");
        },
        {});
  });
  EXPECT_EQ(outcome.rfind("Config: Invalid DeepSeek Harness profile YAML: ", 0), 0u) << outcome;
  EXPECT_NE(outcome.find("(" + c.string() + ")"), std::string::npos) << outcome;
  EXPECT_FALSE(sfs::exists(lock_of(c)));
}

TEST_F(DshWritePlan, UnreadableTargetFailsBeforeThePlan) {
  sfs::path a = file("a.yml");
  write_file(a, std::string("\xff\xfe"));
  std::string outcome = kind_and_text([&] { run_dsh_write_plan({a}, plan_of({"x"}), {}); });
  EXPECT_EQ(outcome.rfind("Io: " + a.string(), 0), 0u) << outcome;
  EXPECT_EQ(read_file(a), "\xff\xfe");
}

}  // namespace
}  // namespace vellmar::tools
