#include "app/workers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/error.h"

namespace vellmar::app {

namespace {

// One read, retried on EINTR: the count, 0 at the end, -1 with errno on error.
ssize_t read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

std::string drain_pipe_to_end(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = read_some(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close_fd(fd);
  return out;
}

std::string read_pipe_in_chunks(int fd) {
  std::string out;
  out.reserve(4096);
  char buf[4096];
  for (;;) {
    ssize_t n = read_some(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      std::error_code ec(errno, std::generic_category());
      close_fd(fd);
      throw AppError::io_context("读取子进程输出失败", ec);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  close_fd(fd);
  return out;
}

std::optional<std::string> BufferedPipeReader::read_line() {
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (eof_) {
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, {});
    }
    char buf[8192];
    ssize_t n = read_some(fd_, buf, sizeof buf);
    if (n < 0) throw AppError::io_context("读取子进程输出失败", std::error_code(errno, std::generic_category()));
    if (n == 0) eof_ = true;
    else buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

void read_pipe_buffered(int fd, const std::function<void(BufferedPipeReader&)>& collector) {
  BufferedPipeReader reader(fd);
  try {
    collector(reader);
  } catch (...) {
    close_fd(fd);
    throw;
  }
  close_fd(fd);
}

void DoneFlag::set() {
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  cv.notify_all();
}

void DoneFlag::wait() {
  std::unique_lock lock(mutex);
  cv.wait(lock, [this] { return done; });
}

void wait_for_claude_login(ClaudeLoginChild child, std::chrono::milliseconds deadline, std::atomic<bool>& cancel,
                           DoneFlag& done, std::vector<std::future<std::string>> output_readers,
                           const std::function<void(LoginReply)>& reply) {
  enum class Outcome { Exited, NotCompleted, TimedOut, Cancelled } outcome = Outcome::NotCompleted;
  bool exit_zero = false;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) {
      outcome = Outcome::Exited;
      exit_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      break;
    }
    if (r < 0 && errno != EINTR) {
      outcome = Outcome::NotCompleted;
      break;
    }
    if (cancel) {
      outcome = Outcome::Cancelled;
      break;
    }
    if (std::chrono::steady_clock::now() - start >= deadline) {
      outcome = Outcome::TimedOut;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (outcome == Outcome::Cancelled || outcome == Outcome::TimedOut) {
    ::kill(child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  done.set();
  close_fd(child.stdin_fd);
  std::string output;
  for (auto& reader : output_readers) {
    try {
      output += reader.get();
    } catch (const std::exception&) {
    }
  }
  LoginReply answer;
  switch (outcome) {
    case Outcome::Exited:
    case Outcome::NotCompleted:
      if (outcome == Outcome::Exited && exit_zero) {
        answer.ok = true;
      } else {
        answer.message = output.empty() ? "claude auth login 没有完成" : output;
      }
      break;
    case Outcome::TimedOut:
      answer.message = "登录超时";
      break;
    case Outcome::Cancelled:
      answer.message = "登录已取消";
      break;
  }
  reply(std::move(answer));
}

void run_grok_login_preparation(const std::function<void()>& preparation) {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      preparation();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const AppError&) {
    throw;
  } catch (...) {
    throw AppError::message("Grok 登录准备线程异常退出");
  }
}

std::string codebuddy_login_command(const std::optional<std::filesystem::path>& executable) {
  if (executable) return "call \"" + executable->string() + "\"";
  return "call codebuddy";
}

}  // namespace vellmar::app
