// `vellmar invoke` run in process on an empty home: the data directory and its log are created
// owner-only, the log is written, and stdout carries only the answer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

RunResult run_vellmar(const std::vector<std::string>& args, const fs::path& scratch) {
  std::string out_path = (scratch / "out").string();
  std::string err_path = (scratch / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv{VELLMAR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  RunResult r;
  pid_t pid;
  int spawned = posix_spawn(&pid, VELLMAR_BINARY, &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = vellmar::testing::read_file(out_path);
  r.err = vellmar::testing::read_file(err_path);
  return r;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(InvokeInProcess, WritesTheLogOwnerOnlyAndKeepsStdoutForTheAnswer) {
  vellmar::testing::TempHome home;
  vellmar::testing::TempDir scratch;
  mode_t saved = ::umask(022);
  auto r = run_vellmar({"invoke", "get_init_error"}, scratch.path());
  ::umask(saved);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");

  fs::path data = home / ".vellmar";
  fs::path log = data / "logs" / "zq-varnel.log";
  ASSERT_TRUE(fs::exists(log));
  EXPECT_NE(vellmar::testing::read_file(log).find("=== Vellmar v"), std::string::npos);
  EXPECT_EQ(r.err.find("=== Vellmar v"), std::string::npos) << "info lines stay out of invoke's stderr";
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "logs"), 0700u);
  EXPECT_EQ(mode_of(log), 0600u);
}

}  // namespace
