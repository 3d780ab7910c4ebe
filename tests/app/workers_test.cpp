// Worker threads around external processes: real child processes with pipes.
#include "app/workers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <thread>

#include "core/error.h"

extern char** environ;

namespace vellmar::app {
namespace {

using namespace std::chrono_literals;

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// `sh -c script` with its three standard streams on pipes.
Spawned spawn_sh(const std::string& script) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> args{"/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Spawned s;
  if (posix_spawn(&s.pid, "/bin/sh", &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  s.in = in[1];
  s.out = out[0];
  s.err = err[0];
  return s;
}

LoginReply login(const std::string& script, std::chrono::milliseconds deadline, bool cancel_soon, pid_t* pid_out = nullptr) {
  Spawned s = spawn_sh(script);
  if (pid_out) *pid_out = s.pid;
  std::vector<std::future<std::string>> readers;
  readers.push_back(std::async(std::launch::async, drain_pipe_to_end, s.out));
  readers.push_back(std::async(std::launch::async, drain_pipe_to_end, s.err));
  std::atomic<bool> cancel{false};
  DoneFlag done;
  LoginReply got;
  std::thread waiter([&] {
    wait_for_claude_login({s.pid, s.in}, deadline, cancel, done, std::move(readers), [&](LoginReply r) { got = r; });
  });
  if (cancel_soon) {
    std::this_thread::sleep_for(150ms);
    cancel = true;
  }
  done.wait();
  waiter.join();
  return got;
}

TEST(ClaudeLoginWaiter, Outcomes) {
  auto ok = login("exit 0", 60s, false);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.message, "");
  EXPECT_EQ(login("exit 1", 60s, false).message, "claude auth login 没有完成");
  EXPECT_EQ(login("echo 'token refused' >&2; exit 1", 60s, false).message, "token refused\n");
  EXPECT_EQ(login("exec sleep 30", 200ms, false).message, "登录超时");
}

TEST(ClaudeLoginWaiter, CancelKillsTheChild) {
  pid_t pid = -1;
  auto r = login("exec sleep 30", 60s, true, &pid);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "登录已取消");
  EXPECT_EQ(kill(pid, 0), -1);  // reaped: no such process
}

TEST(PipeReaders, BothPipesBeyondThePipeBufferFinish) {
  Spawned s = spawn_sh("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2");
  close(s.in);
  auto out = std::async(std::launch::async, drain_pipe_to_end, s.out);
  auto err = std::async(std::launch::async, read_pipe_in_chunks, s.err);
  EXPECT_EQ(out.get().size(), 1048576u);
  EXPECT_EQ(err.get().size(), 1048576u);
  waitpid(s.pid, nullptr, 0);

  s = spawn_sh("printf 'a\\nbb\\nlast'");
  close(s.in);
  close(s.err);
  std::vector<std::string> lines;
  read_pipe_buffered(s.out, [&](BufferedPipeReader& r) {
    while (auto line = r.read_line()) lines.push_back(*line);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "bb", "last"}));
  waitpid(s.pid, nullptr, 0);
}

TEST(GrokPreparation, ErrorsAndThreadFailures) {
  EXPECT_NO_THROW(run_grok_login_preparation([] {}));
  try {
    run_grok_login_preparation([] { throw AppError::message("no network"); });
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "no network");
  }
  try {
    run_grok_login_preparation([] { throw std::logic_error("bug"); });
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "Grok 登录准备线程异常退出");
  }
}

TEST(CodebuddyLogin, CommandLine) {
  EXPECT_EQ(codebuddy_login_command(std::nullopt), "call codebuddy");
  EXPECT_EQ(codebuddy_login_command(std::filesystem::path("/opt/cb/codebuddy")), "call \"/opt/cb/codebuddy\"");
  std::string label;
  auto cmd = open_codebuddy_login_terminal<std::string>(
      [](const std::string&) { return std::nullopt; },
      [&](const std::string& command, const std::string& l) {
        label = l;
        return command;
      });
  EXPECT_EQ(cmd, "call codebuddy");
  EXPECT_EQ(label, "codebuddy_login");
}

}  // namespace
}  // namespace vellmar::app
