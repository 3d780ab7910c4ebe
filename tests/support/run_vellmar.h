// Runs the built `vellmar` executable as a user would, with its standard output and error captured in
// files of a scratch folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

extern char** environ;

namespace vellmar::testing {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// A started run: its process (-1 when it did not start) and the files that take its output.
struct StartedRun {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
};

inline StartedRun start_vellmar(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  static std::atomic<int> counter = 0;
  StartedRun run;
  run.out_path = (scratch / ("vellmar-out" + std::to_string(++counter))).string();
  run.err_path = run.out_path + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, run.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, run.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv{VELLMAR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, VELLMAR_BINARY, &actions, nullptr, cargv.data(), environ) == 0) run.pid = pid;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// Waits for the run to end; its exit code (-1 when it did not start or was killed) and its output.
inline RunResult finish_vellmar(const StartedRun& run) {
  RunResult r;
  if (run.pid < 0) return r;
  int status = 0;
  waitpid(run.pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(run.out_path);
  r.err = read_file(run.err_path);
  return r;
}

// Runs `vellmar ARGS` to its end.
inline RunResult run_vellmar(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
  return finish_vellmar(start_vellmar(args, scratch));
}

}  // namespace vellmar::testing
