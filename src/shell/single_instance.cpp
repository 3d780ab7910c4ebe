#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/json.h"

namespace vellmar::shell {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t max_line = 64 * 1024 * 1024;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

sockaddr_un socket_address(const stdfs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path)
    throw AppError::invalid_input(fmt::format("socket path too long ({} bytes): {}", p.size(), p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the next newline; none at EOF or on error or over the cap.
std::optional<std::string> read_line_from(int fd, std::string& buffer) {
  for (;;) {
    auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    if (buffer.size() > max_line) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

RunFiles RunFiles::in(const stdfs::path& data_dir) {
  RunFiles f;
  f.dir = data_dir / "run";
  f.lock = f.dir / "instance.lock";
  f.socket = f.dir / "instance.sock";
  f.token = f.dir / "ui-token";
  return f;
}

void RunFiles::ensure_dir() const {
  std::error_code ec;
  stdfs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw AppError::io(dir, last_error());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw AppError::io(dir, last_error());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw AppError::invalid_input(fmt::format("{} is not a directory owned by this user", dir.string()));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) throw AppError::io(dir, last_error());
}

// ---- lock ----

std::unique_ptr<InstanceLock> InstanceLock::try_acquire(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw AppError::io(path, last_error());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() {
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

// ---- token ----

std::string generate_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError::io_context("getrandom", last_error());
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

void write_token_file(const stdfs::path& path, const std::string& token) {
  vellmar::fs::atomic_write(path, token + "\n", 0600);
  ::chmod(path.c_str(), 0600);
}

std::optional<std::string> read_token_file(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    spdlog::warn("[SingleInstance] 令牌文件权限过宽或属主不符，已忽略: {}", path.string());
    return std::nullopt;
  }
  std::ifstream in(path);
  std::string token;
  if (!std::getline(in, token) || token.empty()) return std::nullopt;
  return token;
}

// ---- server ----

struct InstanceServer::Impl {
  stdfs::path path;
  Handler handler;
  int listen_fd = -1;
  int wake_pipe[2] = {-1, -1};
  std::thread acceptor;
  std::mutex mutex;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers;
  std::vector<int> open_fds;

  // Joins the connection threads that have finished (called with the mutex held).
  void reap() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::atomic<bool> stopping{false};
  bool started = false;

  void serve(int fd) {
    std::string buffer;
    auto line = read_line_from(fd, buffer);
    if (line) {
      json::ParseError err;
      auto v = json::try_parse(*line, &err);
      Reply reply = [fd](const boost::json::value& out) { write_all(fd, json::to_compact(out) + "\n"); };
      if (!v || !v->is_object()) {
        boost::json::object o;
        o["ok"] = false;
        o["error"] = v ? std::string("request is not an object") : err.display();
        reply(o);
      } else {
        try {
          handler(v->get_object(), reply);
        } catch (const std::exception& e) {
          spdlog::error("[SingleInstance] 请求处理失败: {}", e.what());
          boost::json::object o;
          o["ok"] = false;
          o["error"] = e.what();
          reply(o);
        }
      }
    }
    std::lock_guard lock(mutex);
    std::erase(open_fds, fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (stopping || (fds[1].revents & POLLIN)) return;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        spdlog::warn("[SingleInstance] 拒绝其他用户的连接 (uid={})", cred.uid);
        ::close(fd);
        continue;
      }
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      reap();
      open_fds.push_back(fd);
      auto done = std::make_shared<std::atomic<bool>>(false);
      workers.push_back(Worker{std::thread([this, fd, done] {
                                 serve(fd);
                                 done->store(true);
                               }),
                               done});
    }
  }
};

InstanceServer::InstanceServer(stdfs::path socket_path, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(socket_path);
  impl_->handler = std::move(handler);
}

InstanceServer::~InstanceServer() { stop(); }

void InstanceServer::start() {
  sockaddr_un addr = socket_address(impl_->path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw AppError::io_context("socket", last_error());
  ::unlink(impl_->path.c_str());  // a stale socket of a process that is gone (we hold the lock)
  mode_t old = ::umask(0177);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0) {
    auto ec = last_error();
    ::close(fd);
    throw AppError::io(impl_->path, ec);
  }
  ::chmod(impl_->path.c_str(), 0600);
  if (::listen(fd, 16) != 0) {
    auto ec = last_error();
    ::close(fd);
    throw AppError::io(impl_->path, ec);
  }
  if (::pipe2(impl_->wake_pipe, O_CLOEXEC) != 0) {
    auto ec = last_error();
    ::close(fd);
    throw AppError::io_context("pipe", ec);
  }
  impl_->listen_fd = fd;
  impl_->started = true;
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

void InstanceServer::stop() {
  if (!impl_ || !impl_->started || impl_->stopping.exchange(true)) return;
  (void)!::write(impl_->wake_pipe[1], "x", 1);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<Impl::Worker> workers;
  {
    std::lock_guard lock(impl_->mutex);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    workers.swap(impl_->workers);
  }
  for (auto& w : workers)
    if (w.thread.joinable()) w.thread.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake_pipe[0]);
  ::close(impl_->wake_pipe[1]);
  ::unlink(impl_->path.c_str());
}

// ---- client ----

std::unique_ptr<InstanceClient> InstanceClient::connect(const stdfs::path& socket_path, std::chrono::milliseconds wait) {
  sockaddr_un addr = socket_address(socket_path);
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      return std::unique_ptr<InstanceClient>(new InstanceClient(fd));
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

InstanceClient::~InstanceClient() { ::close(fd_); }

void InstanceClient::send(const boost::json::value& request) {
  if (!write_all(fd_, json::to_compact(request) + "\n")) throw AppError::io_context("send to running instance", last_error());
}

std::optional<boost::json::value> InstanceClient::read_line() {
  auto line = read_line_from(fd_, buffer_);
  if (!line) return std::nullopt;
  return json::try_parse(*line);
}

}  // namespace vellmar::shell
