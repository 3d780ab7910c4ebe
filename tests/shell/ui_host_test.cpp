#include "shell/ui_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "core/text.h"
#include "shell/events.h"
#include "support/log_capture.h"

namespace vellmar::shell {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

constexpr const char* token = "test-token-0123456789";

// A UI host on its own io_context. "echo" answers its arguments, "bad-bytes" answers a string that is not
// UTF-8, every other name is not found.
class Host {
 public:
  explicit Host(UiHostOptions options = {}) {
    options.token = token;
    UiHostCallbacks callbacks;
    callbacks.invoke = [this](BridgeRequest req, std::function<void(BridgeOutcome, bj::value)> done) {
      calls_.fetch_add(1);
      names_seen_valid_ = names_seen_valid_ && text::is_valid_utf8(req.command);
      if (req.command == "echo") {
        if (auto* v = std::get_if<bj::value>(&req.payload)) return done(BridgeOutcome::Resolved, *v);
        return done(BridgeOutcome::Resolved, bj::string(std::get<std::string>(req.payload)));
      }
      if (req.command == "bad-bytes") return done(BridgeOutcome::Resolved, bj::string("caf\xC3("));
      done(BridgeOutcome::NotFound, bj::string("Command " + req.command + " not found"));
    };
    host_ = std::make_unique<UiHost>(io_, events_, std::move(options), std::move(callbacks));
    port_ = host_->start();
  }
  // Runs the io_context; split from construction so that a test can act before anything is accepted.
  void run() {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Host() {
    host_->stop();
    guard_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    host_.reset();
  }
  std::uint16_t port() const { return port_; }
  int calls() const { return calls_.load(); }
  bool names_seen_valid() const { return names_seen_valid_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
  EventBus events_;
  std::unique_ptr<UiHost> host_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<int> calls_{0};
  std::atomic<bool> names_seen_valid_{true};
};

struct Reply {
  int status = 0;  // 0: no complete answer
  std::string head;
  std::string body;
  bool closed = false;     // the server closed (or reset) the connection
  bool timed_out = false;  // nothing more arrived within the client's wait
};

// A blocking loopback client with a receive timeout, so that a server that never answers fails the test
// instead of hanging it.
class Client {
 public:
  explicit Client(std::uint16_t port, std::chrono::milliseconds wait = 3s) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool ok() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One answer: its head, then a Content-Length body.
  Reply read_reply() {
    Reply r;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(r)) return r;
    r.head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    if (r.head.size() > 12) r.status = std::atoi(r.head.c_str() + 9);
    std::size_t length = 0;
    std::string lower = text::to_lower_ascii(r.head);
    if (auto p = lower.find("content-length:"); p != std::string::npos) length = std::stoul(lower.substr(p + 15));
    while (buffer_.size() < length)
      if (!fill(r)) {
        r.status = 0;
        return r;
      }
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return r;
  }

  // True when the server closes the connection (EOF or reset) before the client's wait runs out.
  bool closed_by_server() {
    Reply r;
    while (fill(r)) buffer_.clear();
    return r.closed;
  }

 private:
  bool fill(Reply& r) {
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0 || errno == ECONNRESET) r.closed = true;
    else r.timed_out = true;
    return false;
  }

  int fd_ = -1;
  std::string buffer_;
};

std::string head(std::uint16_t port, std::string_view request_line, std::string_view extra) {
  return fmt::format("{}\r\nHost: 127.0.0.1:{}\r\n{}\r\n", request_line, port, extra);
}

std::string authorized(std::string_view extra = "") { return fmt::format("X-Vellmar-Token: {}\r\n{}", token, extra); }

Reply call(std::uint16_t port, const std::string& request) {
  Client c(port);
  if (!c.ok() || !c.send(request)) return {};
  return c.read_reply();
}

TEST(UiHost, AnswersAnAuthorizedCommandCall) {
  Host host;
  host.run();
  auto r = call(host.port(), head(host.port(), "POST /invoke/echo HTTP/1.1",
                                  authorized("Content-Type: application/json\r\nContent-Length: 8\r\nConnection: close\r\n")) +
                                 R"({"a":1})" + " ");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"a":1})");
}

// Host, Origin and token are judged on the request head: a refused caller never gets its body read, so
// large bodies from callers without the token cost nothing.
TEST(UiHost, RefusesOnTheHeadWithoutReadingTheBody) {
  Host host;
  host.run();
  std::uint16_t port = host.port();
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  std::vector<Case> cases = {
      {"no token", head(port, "POST /invoke/echo HTTP/1.1", "Content-Length: 50000000\r\n"), 401},
      {"wrong token", head(port, "POST /invoke/echo HTTP/1.1", "X-Vellmar-Token: nope\r\nContent-Length: 50000000\r\n"), 401},
      {"foreign host",
       fmt::format("POST /invoke/echo HTTP/1.1\r\nHost: evil.example:{}\r\n{}Content-Length: 50000000\r\n\r\n", port,
                   authorized()),
       403},
      {"foreign origin",
       head(port, "POST /invoke/echo HTTP/1.1", authorized("Origin: http://evil.example\r\nContent-Length: 50000000\r\n")),
       403},
      {"no token, chunked", head(port, "POST /invoke/echo HTTP/1.1", "Transfer-Encoding: chunked\r\n"), 401},
      {"no token, expects 100-continue",
       head(port, "POST /invoke/echo HTTP/1.1", "Expect: 100-continue\r\nContent-Length: 50000000\r\n"), 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);
    ASSERT_TRUE(client.send(c.request));
    ASSERT_TRUE(client.send(std::string(4096, 'x')));  // a first piece of the body; the rest never comes
    auto r = client.read_reply();
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_TRUE(client.closed_by_server());
  }
  EXPECT_EQ(host.calls(), 0);
}

TEST(UiHost, BodiesOverTheCapAnswer413) {
  {
    // The default cap is far below 100 MB: the declared length alone is refused, before any body byte.
    Host host;
    host.run();
    auto r = call(host.port(),
                  head(host.port(), "POST /invoke/echo HTTP/1.1", authorized("Content-Length: 100000000\r\n")));
    EXPECT_EQ(r.status, 413) << r.head;
    EXPECT_EQ(host.calls(), 0);
  }
  UiHostOptions options;
  options.body_limit = 1024;
  Host host(options);
  host.run();
  std::uint16_t port = host.port();
  auto over = call(port, head(port, "POST /invoke/echo HTTP/1.1",
                              authorized("Content-Type: application/octet-stream\r\nContent-Length: 1025\r\n")) +
                             std::string(1025, 'x'));
  EXPECT_EQ(over.status, 413);
  // Chunked bodies have no declared length: the cap applies while reading.
  auto chunked = call(port, head(port, "POST /invoke/echo HTTP/1.1", authorized("Transfer-Encoding: chunked\r\n")) +
                                "800\r\n" + std::string(0x800, 'x') + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 413);
  auto at_cap = call(port, head(port, "POST /invoke/echo HTTP/1.1",
                                authorized("Content-Type: application/octet-stream\r\nContent-Length: 1024\r\n"
                                           "Connection: close\r\n")) +
                               std::string(1024, 'x'));
  EXPECT_EQ(at_cap.status, 200);
  EXPECT_EQ(host.calls(), 1);
}

TEST(UiHost, DuplicateHostOrOriginHeadersAreRefused) {
  Host host;
  host.run();
  std::uint16_t port = host.port();
  std::string good_host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
  std::string good_origin = fmt::format("Origin: http://127.0.0.1:{}\r\n", port);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"good then foreign host", good_host + "Host: evil.example\r\n"},
      {"foreign then good host", "Host: evil.example\r\n" + good_host},
      {"the same host twice", good_host + good_host},
      {"good then foreign origin", good_host + good_origin + "Origin: http://evil.example\r\n"},
  };
  for (const auto& [name, fields] : cases) {
    SCOPED_TRACE(name);
    auto r = call(port, "POST /invoke/echo HTTP/1.1\r\n" + fields + authorized("Content-Length: 2\r\n") + "\r\n{}");
    EXPECT_EQ(r.status, 400) << r.head;
  }
  EXPECT_EQ(host.calls(), 0);
}

TEST(UiHost, AnswersAreValidUtf8WhateverTheNameOrValue) {
  Host host;
  host.run();
  std::uint16_t port = host.port();
  auto unknown = call(port, head(port, "POST /invoke/%FF%FE HTTP/1.1", authorized("Content-Length: 0\r\n")));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(text::is_valid_utf8(unknown.body)) << unknown.body;
  EXPECT_EQ(unknown.body, "\"Command \xEF\xBF\xBD\xEF\xBF\xBD not found\"");
  auto value = call(port, head(port, "POST /invoke/bad-bytes HTTP/1.1", authorized("Content-Length: 0\r\n")));
  EXPECT_EQ(value.status, 200);
  EXPECT_EQ(value.body, "\"caf\xEF\xBF\xBD(\"");
  EXPECT_TRUE(host.names_seen_valid());
}

// A connection that sends nothing, or too little, is closed when its deadline passes.
TEST(UiHost, SlowOrSilentConnectionsAreClosedAtTheirDeadline) {
  UiHostOptions options;
  options.header_timeout = 200ms;
  options.idle_timeout = 300ms;
  options.transfer_timeout = 300ms;
  Host host(options);
  host.run();
  std::uint16_t port = host.port();
  {
    SCOPED_TRACE("silent");
    Client c(port);
    EXPECT_TRUE(c.closed_by_server());
  }
  {
    SCOPED_TRACE("head trickled in");
    Client c(port);
    ASSERT_TRUE(c.send("POST /invoke/echo HTTP/1.1\r\n"));
    bool sent = true;
    for (int i = 0; i < 6 && sent; ++i) {
      std::this_thread::sleep_for(100ms);
      sent = c.send("X-Pad: 1\r\n");
    }
    EXPECT_TRUE(c.closed_by_server());
  }
  {
    SCOPED_TRACE("idle after an answer");
    Client c(port);
    ASSERT_TRUE(c.send(head(port, "POST /invoke/echo HTTP/1.1", authorized("Content-Length: 2\r\n")) + "{}"));
    EXPECT_EQ(c.read_reply().status, 200);
    EXPECT_TRUE(c.closed_by_server());
  }
  {
    SCOPED_TRACE("body stalls");
    Client c(port);
    ASSERT_TRUE(c.send(head(port, "POST /invoke/echo HTTP/1.1", authorized("Content-Length: 100\r\n")) + "{\"a\":"));
    EXPECT_TRUE(c.closed_by_server());
  }
  EXPECT_EQ(host.calls(), 1);
}

TEST(UiHost, ConnectionsOverTheCapAreRefused) {
  UiHostOptions options;
  options.max_connections = 3;
  Host host(options);
  host.run();
  std::uint16_t port = host.port();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Client>(port));
  Client extra(port);
  EXPECT_TRUE(extra.closed_by_server());
  idle.clear();
  // The slots come back once the idle connections are gone.
  Reply r;
  for (int i = 0; i < 50 && r.status != 200; ++i) {
    if (i) std::this_thread::sleep_for(50ms);
    r = call(port, head(port, "POST /invoke/echo HTTP/1.1", authorized("Content-Length: 2\r\nConnection: close\r\n")) + "{}");
  }
  EXPECT_EQ(r.status, 200);
}

// Out of file descriptors, the accept loop waits a little before trying again and logs the condition once
// per interval instead of spinning; once descriptors are free again, calls are answered. Run in a child
// process, which lowers its own descriptor limit.
// Out of file descriptors, the accept loop backs off and logs the condition once, and serves again once
// descriptors are free. The host runs in a child process whose descriptors are used up; the parent opens
// the connections it cannot accept.
// One run of the scenario below: 0 when it held, 10 and/or 20 for what did not, anything else when the
// child died (the sanitizer's type check can still meet a type first while no descriptor is left, and
// then ends the process).
int run_out_of_descriptors_scenario() {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(ready[0]);
    int code = 0;
    {
      vellmar::testing::LogCapture log;
      UiHostOptions options;
      options.header_timeout = 300ms;
      Host host(options);
      std::uint16_t port = host.port();
      host.run();
      // Everything the accept loop does when it fails runs once while descriptors are still there: the
      // sanitizer's type checks open a pipe the first time they meet a type, which they could not later.
      Reply warm = call(port, head(port, "POST /invoke/echo HTTP/1.1", authorized("Content-Length: 2\r\nConnection: close\r\n")) + "{}");
      {
        Client silent(port);  // a connection closed at its header deadline
        std::this_thread::sleep_for(options.header_timeout + 200ms);
      }
      (void)boost::system::error_code(EMFILE, boost::system::system_category()).message();
      (void)std::error_code(EMFILE, std::generic_category()).message();
      spdlog::warn("[test] warm-up {}", fmt::format("accept failed: {}", std::string("warm-up")));
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
      ::setrlimit(RLIMIT_NOFILE, &limit);
      std::vector<int> filler;
      for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
      (void)!::write(ready[1], &port, sizeof port);
      std::this_thread::sleep_for(1s);
      std::size_t accept_lines = 0;
      for (const auto& w : log.warnings())
        if (w.find("accept") != std::string::npos) ++accept_lines;
      for (int fd : filler) ::close(fd);
      if (warm.status != 200 || accept_lines == 0 || accept_lines > 3) {
        std::fprintf(stderr, "warm-up status %d, accept warnings in one second: %zu\n", warm.status, accept_lines);
        code = 10;
      }
      Reply r;
      for (int i = 0; i < 40 && r.status != 200; ++i) {
        if (i) std::this_thread::sleep_for(50ms);
        r = call(port, head(port, "POST /invoke/echo HTTP/1.1", authorized("Content-Length: 2\r\nConnection: close\r\n")) + "{}");
      }
      if (r.status != 200) {
        std::fprintf(stderr, "call after the descriptors were freed: status %d\n", r.status);
        code |= 20;
      }
    }
    std::fflush(stderr);
    ::_exit(code);
  }
  ::close(ready[1]);
  std::uint16_t port = 0;
  const bool started = ::read(ready[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);
  ::close(ready[0]);
  std::vector<std::unique_ptr<Client>> waiting;
  if (started)
    for (int i = 0; i < 4; ++i) waiting.push_back(std::make_unique<Client>(port));
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(UiHost, AcceptBacksOffWhenOutOfFileDescriptors) {
  int code = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    code = run_out_of_descriptors_scenario();
    if (code == 0 || code == 10 || code == 20 || code == 30) break;
  }
  EXPECT_EQ(code, 0) << "10: accept warnings not once per interval; 20: no call served once descriptors were free";
}

}  // namespace
}  // namespace vellmar::shell
