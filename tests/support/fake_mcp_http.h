// A small HTTP/1.1 server on 127.0.0.1 for the probe tests: one thread per connection, one request per
// connection, and a handler that answers with raw bytes and may keep the connection open (event streams).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"

namespace vellmar::testing {

struct FakeRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FakeHttpServer {
 public:
  class Conn {
   public:
    explicit Conn(int fd) : fd_(fd) {}
    bool write(std::string_view bytes) {
      while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
      return true;
    }

   private:
    int fd_;
  };
  using Handler = std::function<void(const FakeRequest&, Conn&)>;

  explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~FakeHttpServer() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  int port() const { return port_; }
  std::string url(std::string_view path = "/mcp") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  std::vector<FakeRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int max_in_flight() const { return max_in_flight_.load(); }

  // Blocks a handler until `pred` holds or the server stops; answers whether `pred` holds.
  bool wait(std::function<bool()> pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return stopping_ || pred(); });
    return !stopping_ && pred();
  }
  // Runs `change` under the server's lock and wakes waiting handlers.
  void update(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    cv_.notify_all();
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string data;
    char buf[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return finish(fd);
      data.append(buf, static_cast<std::size_t>(n));
    }
    FakeRequest req;
    std::string head = data.substr(0, head_end);
    auto line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string hline = head.substr(pos, end - pos);
      auto colon = hline.find(':');
      if (colon != std::string::npos)
        req.headers[text::to_lower_ascii(hline.substr(0, colon))] = std::string(text::trim(hline.substr(colon + 1)));
      pos = end + 2;
    }
    std::size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    req.body = data.substr(head_end + 4);
    while (req.body.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    int now = ++in_flight_;
    int seen = max_in_flight_.load();
    while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
    }
    Conn conn(fd);
    handler_(req, conn);
    --in_flight_;
    finish(fd);
  }

  void finish(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::vector<FakeRequest> requests_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

// A whole HTTP response with Content-Length and Connection: close.
inline std::string http_response(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string_view body = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out.append(body);
  return out;
}

inline const char* kInitializeResult =
    R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26","capabilities":{},"serverInfo":{"name":"fake","version":"1"}}})";

// A streamable-HTTP MCP server: initialize answered as JSON (or as an event stream), notifications 202,
// GET and DELETE as configured. `delay` holds every initialize answer for a while (concurrency tests).
struct StreamableMcpServer {
  struct Config {
    int initialize_status = 200;
    std::vector<std::pair<std::string, std::string>> initialize_headers;  // for a non-200 status
    std::string session_id = "sess-1";                                   // empty: no session
    bool answer_as_stream = false;
    int get_status = 405;
    std::chrono::milliseconds delay{0};
  };
  explicit StreamableMcpServer(Config config)
      : config(std::move(config)), server([this](const FakeRequest& r, FakeHttpServer::Conn& c) { handle(r, c); }) {}

  void handle(const FakeRequest& r, FakeHttpServer::Conn& c) {
    if (r.method == "DELETE") return (void)c.write(http_response(200, {}));
    if (r.method == "GET") return (void)c.write(http_response(config.get_status, {}));
    if (r.body.find("\"initialize\"") == std::string::npos) return (void)c.write(http_response(202, {}));
    if (config.delay.count() > 0) server.wait([] { return false; }, config.delay);
    if (config.initialize_status != 200)
      return (void)c.write(http_response(config.initialize_status, config.initialize_headers));
    std::vector<std::pair<std::string, std::string>> headers;
    if (!config.session_id.empty()) headers.emplace_back("Mcp-Session-Id", config.session_id);
    if (config.answer_as_stream) {
      headers.emplace_back("Content-Type", "text/event-stream");
      std::string events = std::string("event: ping\ndata: x\n\ndata: {not json\n\nid: 1\nevent: message\ndata: ") +
                           kInitializeResult + "\n\n";
      return (void)c.write(http_response(200, headers, events));
    }
    headers.emplace_back("Content-Type", "application/json");
    c.write(http_response(200, headers, kInitializeResult));
  }

  Config config;
  FakeHttpServer server;
};

// An MCP server over HTTP with server-sent events: GET /sse opens the stream and names the endpoint; POSTs
// to it are answered 202 and their answers go over the stream.
struct SseMcpServer {
  explicit SseMcpServer(std::string endpoint_data = "/messages?sessionId=abc", bool send_endpoint = true)
      : endpoint_data(std::move(endpoint_data)),
        send_endpoint(send_endpoint),
        server([this](const FakeRequest& r, FakeHttpServer::Conn& c) { handle(r, c); }) {}

  void handle(const FakeRequest& r, FakeHttpServer::Conn& c) {
    if (r.method == "GET") {
      c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
      if (!send_endpoint) {
        c.write("event: hello\ndata: x\n\n");
        return;
      }
      c.write("event: endpoint\ndata: " + endpoint_data + "\n\n");
      std::string next;
      while (server.wait([this] { return !queue.empty(); })) {
        server.update([&] {
          next = queue.front();
          queue.erase(queue.begin());
        });
        if (!c.write(next)) return;
      }
      return;
    }
    if (r.body.find("\"initialize\"") != std::string::npos)
      server.update([&] { queue.push_back(std::string("event: message\ndata: ") + kInitializeResult + "\n\n"); });
    c.write(http_response(202, {}));
  }

  std::string url() const { return server.url("/sse"); }

  std::string endpoint_data;
  bool send_endpoint;
  std::vector<std::string> queue;  // under the server's lock
  FakeHttpServer server;
};

}  // namespace vellmar::testing
