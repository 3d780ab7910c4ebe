// Bodies of the threads that wait for external programs: pipe readers, the Claude command-line sign-in
// waiter, the Grok sign-in preparation worker, and the CodeBuddy sign-in terminal step. The services that
// start them decide when.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellmar::app {

// Reads the pipe to its end; a read error ends reading (the bytes so far are the result). Closes `fd`.
std::string drain_pipe_to_end(int fd);
// Reads the pipe to its end; a read error throws AppError. Closes `fd`.
std::string read_pipe_in_chunks(int fd);

// A buffered line reader over a pipe (8,192 bytes).
class BufferedPipeReader {
 public:
  explicit BufferedPipeReader(int fd) : fd_(fd) {}
  // The next line without its "\n"; none at the end. A read error throws AppError.
  std::optional<std::string> read_line();

 private:
  int fd_;
  std::string buffer_;
  bool eof_ = false;
};
// Hands a buffered reader of the pipe to `collector`, then closes `fd`.
void read_pipe_buffered(int fd, const std::function<void(BufferedPipeReader&)>& collector);

// The done flag the sign-in flow waits on before it reads the reply.
struct DoneFlag {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void set();
  void wait();
};

struct LoginReply {
  bool ok = false;
  std::string message;  // empty on success
};

struct ClaudeLoginChild {
  pid_t pid = -1;
  int stdin_fd = -1;  // closed by the waiter; -1 for none
};

// Waits for "claude auth login" until it exits, the cancel flag is set or the deadline passes (polling
// every 100 ms); a cancelled or timed-out child is killed and reaped. Then sets the done flag, closes the
// child's input, collects the output readers' text and sends the reply:
// exit 0 -> success; other exit -> the output, or "claude auth login 没有完成" when it is empty;
// timed out -> "登录超时"; cancelled -> "登录已取消".
void wait_for_claude_login(ClaudeLoginChild child, std::chrono::milliseconds deadline, std::atomic<bool>& cancel,
                           DoneFlag& done, std::vector<std::future<std::string>> output_readers,
                           const std::function<void(LoginReply)>& reply);

// Runs the Grok sign-in preparation to completion on its own thread and joins it. An AppError of the
// preparation is its answer; any other failure of the thread becomes "Grok 登录准备线程异常退出".
void run_grok_login_preparation(const std::function<void()>& preparation);

// "call \"{path}\"" when the CodeBuddy executable was found, else "call codebuddy".
std::string codebuddy_login_command(const std::optional<std::filesystem::path>& executable);
// Opens a terminal that runs the sign-in command under the launch label "codebuddy_login"; answers the
// launcher's result. `find_tool` is the tool search, `open_terminal(command, label)` the launcher.
template <class Result>
Result open_codebuddy_login_terminal(
    const std::function<std::optional<std::filesystem::path>(const std::string& name)>& find_tool,
    const std::function<Result(const std::string& command, const std::string& label)>& open_terminal) {
  return open_terminal(codebuddy_login_command(find_tool("codebuddy")), "codebuddy_login");
}

}  // namespace vellmar::app
