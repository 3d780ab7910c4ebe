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
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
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

// The answers of the running instance (a client's reads) may be large: a whole table of servers.
constexpr std::size_t max_answer_line = 64 * 1024 * 1024;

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
    if (buffer.size() > max_answer_line) return std::nullopt;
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

namespace {

// One accepted connection. The reply of its request writes through here; once the handler has returned
// the connection is closed, and a later reply (a late channel message) writes nothing, so it can never
// reach another connection that got the same descriptor number.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  void write_line(const boost::json::value& line) {
    std::string text = json::to_compact(line) + "\n";
    std::lock_guard lock(mutex_);
    if (!closed_) write_all(fd_, text);
  }
  // Ends a blocked write or read of the handler at once; the descriptor stays until close.
  void shut() {
    std::lock_guard lock(mutex_);
    if (!closed_) ::shutdown(fd_, SHUT_RDWR);
  }
  void close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }

 private:
  int fd_;
  std::mutex mutex_;
  bool closed_ = false;
};

// A connection whose request line is still being read.
struct Pending {
  std::shared_ptr<Connection> conn;
  std::string buffer;
  std::chrono::steady_clock::time_point deadline;
};

struct InstanceRequest {
  std::shared_ptr<Connection> conn;
  std::string line;
};

// A last line to a connection that is refused; never blocks (the socket is non-blocking then).
void refuse(int fd, std::string_view text) {
  boost::json::object o;
  o["ok"] = false;
  o["error"] = text;
  std::string line = json::to_compact(o) + "\n";
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

struct InstanceServer::Impl {
  stdfs::path path;
  Handler handler;
  InstanceServerLimits limits;
  int listen_fd = -1;
  int wake_pipe[2] = {-1, -1};
  std::thread reader;
  std::vector<std::thread> handler_threads;
  std::atomic<bool> stopping{false};
  bool started = false;

  // Under the mutex: the requests waiting for a handler thread, the connections being handled, and the
  // count of open connections (reading, queued or handled).
  std::mutex mutex;
  std::condition_variable work;
  std::deque<InstanceRequest> queue;
  std::set<std::shared_ptr<Connection>> handling;
  std::size_t open = 0;
  bool cap_logged = false;

  // The reader thread's own: connections still sending their request line.
  std::map<int, Pending> pending;

  void connection_done() {
    std::lock_guard lock(mutex);
    --open;
  }

  void drop_pending(std::map<int, Pending>::iterator it, std::string_view why) {
    if (!why.empty()) refuse(it->first, why);
    it->second.conn->close();
    pending.erase(it);
    connection_done();
  }

  void accept_one() {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        // Out of descriptors or memory: the waiting peers stay queued; try again shortly.
        spdlog::warn("[SingleInstance] 接受连接失败: {}", std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      spdlog::warn("[SingleInstance] 拒绝其他用户的连接 (uid={})", cred.uid);
      ::close(fd);
      return;
    }
    {
      std::lock_guard lock(mutex);
      if (open >= limits.max_connections) {
        // Logged once per spell at the cap: a flood of connections must not flood the log too.
        if (!cap_logged) spdlog::warn("[SingleInstance] 连接数已达上限 {}，拒绝新连接", limits.max_connections);
        cap_logged = true;
        refuse(fd, "too many connections");
        ::close(fd);
        return;
      }
      cap_logged = false;
      ++open;
    }
    pending.emplace(fd, Pending{std::make_shared<Connection>(fd), {}, std::chrono::steady_clock::now() + limits.read_timeout});
  }

  // Reads what the peer sent; hands the request on once its line is complete.
  void read_pending(std::map<int, Pending>::iterator it) {
    Pending& p = it->second;
    for (;;) {
      char chunk[65536];
      ssize_t n = ::recv(it->first, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return drop_pending(it, {});
      std::size_t old_size = p.buffer.size();
      p.buffer.append(chunk, static_cast<std::size_t>(n));
      auto nl = p.buffer.find('\n', old_size);
      if (nl == std::string::npos && p.buffer.size() <= limits.max_line) continue;
      if (nl == std::string::npos || nl > limits.max_line) return drop_pending(it, "request line too long");
      p.buffer.resize(nl);
      // The handler writes its answer with blocking sends, each bounded by the time limit.
      timeval tv{};
      tv.tv_sec = static_cast<time_t>(limits.read_timeout.count() / 1000);
      tv.tv_usec = static_cast<suseconds_t>((limits.read_timeout.count() % 1000) * 1000);
      ::setsockopt(it->first, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      set_blocking(it->first, true);
      {
        std::lock_guard lock(mutex);
        queue.push_back(InstanceRequest{std::move(p.conn), std::move(p.buffer)});
      }
      work.notify_one();
      pending.erase(it);
      return;
    }
  }

  void reader_loop() {
    std::vector<pollfd> fds;
    std::vector<int> watched;
    while (!stopping) {
      auto now = std::chrono::steady_clock::now();
      for (auto it = pending.begin(); it != pending.end();) {
        auto next = std::next(it);
        if (it->second.deadline <= now) drop_pending(it, "no request within the time limit");
        it = next;
      }
      int timeout = -1;
      for (const auto& [fd, p] : pending) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count() + 1;
        if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
      }
      fds.clear();
      watched.clear();
      fds.push_back({wake_pipe[0], POLLIN, 0});
      fds.push_back({listen_fd, POLLIN, 0});
      for (const auto& [fd, p] : pending) {
        fds.push_back({fd, POLLIN, 0});
        watched.push_back(fd);
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        spdlog::error("[SingleInstance] poll 失败: {}", std::strerror(errno));
        return;
      }
      if (stopping || (fds[0].revents & POLLIN)) return;
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if (fds[i + 2].revents == 0) continue;
        if (auto it = pending.find(watched[i]); it != pending.end()) read_pending(it);
      }
      if (fds[1].revents & POLLIN) accept_one();
    }
  }

  void serve(const InstanceRequest& request) {
    auto conn = request.conn;
    Reply reply = [conn](const boost::json::value& out) { conn->write_line(out); };
    json::ParseError err;
    auto v = json::try_parse(request.line, &err);
    if (!v || !v->is_object()) {
      boost::json::object o;
      o["ok"] = false;
      o["error"] = v ? std::string("request is not an object") : err.display();
      reply(o);
      return;
    }
    try {
      handler(v->get_object(), reply);
    } catch (const std::exception& e) {
      spdlog::error("[SingleInstance] 请求处理失败: {}", e.what());
      boost::json::object o;
      o["ok"] = false;
      o["error"] = e.what();
      reply(o);
    } catch (...) {
      spdlog::error("[SingleInstance] 请求处理失败: unknown error");
    }
  }

  void handler_loop() {
    for (;;) {
      InstanceRequest request;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        request = std::move(queue.front());
        queue.pop_front();
        handling.insert(request.conn);
      }
      serve(request);
      request.conn->close();
      std::lock_guard lock(mutex);
      handling.erase(request.conn);
      --open;
    }
  }

  // Wakes and joins whatever was started; closes every connection.
  void halt() {
    stopping = true;
    if (wake_pipe[1] >= 0) (void)!::write(wake_pipe[1], "x", 1);
    if (reader.joinable()) reader.join();
    {
      std::lock_guard lock(mutex);
      for (const auto& conn : handling) conn->shut();
      for (auto& r : queue) r.conn->close();
      queue.clear();
    }
    work.notify_all();
    for (auto& t : handler_threads)
      if (t.joinable()) t.join();
    handler_threads.clear();
    for (auto& [fd, p] : pending) p.conn->close();
    pending.clear();
  }
};

InstanceServer::InstanceServer(stdfs::path socket_path, Handler handler, InstanceServerLimits limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(socket_path);
  impl_->handler = std::move(handler);
  if (limits.max_connections == 0) limits.max_connections = 1;
  if (limits.handler_threads == 0) limits.handler_threads = 1;
  impl_->limits = limits;
}

InstanceServer::~InstanceServer() { stop(); }

void InstanceServer::start() {
  sockaddr_un addr = socket_address(impl_->path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
  try {
    for (std::size_t i = 0; i < impl_->limits.handler_threads; ++i)
      impl_->handler_threads.emplace_back([impl = impl_.get()] { impl->handler_loop(); });
    impl_->reader = std::thread([impl = impl_.get()] { impl->reader_loop(); });
  } catch (const std::system_error& e) {
    stop();
    throw AppError::io_context("start the single-instance threads", e.code());
  }
}

void InstanceServer::stop() {
  if (!impl_ || !impl_->started || impl_->stopping.exchange(true)) return;
  impl_->halt();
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
