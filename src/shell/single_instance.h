// Single instance: the first process holds a lock file and listens on a Unix socket in the data
// directory's "run" folder (0700; the socket and the token file 0600). A later launch finds the lock held
// and hands its request (its arguments, or one command for `vellmar invoke`) to the first one over the
// socket, one JSON object per line; the first one answers with JSON lines and closes.
// Connections from another user are refused (peer credentials), and every request carries the run token.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace vellmar::shell {

struct RunFiles {
  std::filesystem::path dir;
  std::filesystem::path lock;
  std::filesystem::path socket;
  std::filesystem::path token;

  static RunFiles in(const std::filesystem::path& data_dir);
  // Creates the folder with mode 0700 and narrows it to 0700 when it is wider. Throws AppError.
  void ensure_dir() const;
};

class InstanceLock {
 public:
  // None when another process holds the lock. Throws AppError when the file cannot be opened.
  static std::unique_ptr<InstanceLock> try_acquire(const std::filesystem::path& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// A random 256-bit token in hex.
std::string generate_token();
// Writes the token file 0600 (atomically). Throws AppError.
void write_token_file(const std::filesystem::path& path, const std::string& token);
// The token, or none when the file is missing or not owner-only.
std::optional<std::string> read_token_file(const std::filesystem::path& path);

// What the socket server allows itself. Connections and threads are bounded whatever the peers do: a
// connection over `max_connections` is refused with an error line, one that has not sent its request line
// within `read_timeout` is closed, and a request line longer than `max_line` is refused.
struct InstanceServerLimits {
  // Open connections at once: waiting for their request, queued, or being handled.
  std::size_t max_connections = 64;
  // The threads that run the handler; a request waits in the queue while all are busy.
  std::size_t handler_threads = 4;
  // From the accept to the end of the request line; also the limit of each blocked write of an answer.
  std::chrono::milliseconds read_timeout{10000};
  // A request carries what a command line gave (`vellmar invoke` arguments, a second launch's argv), and
  // one argument of a command line is at most 128 KiB (the kernel's MAX_ARG_STRLEN). 1 MiB holds that even
  // with every byte JSON-escaped, and keeps what idle peers can make the process buffer small.
  std::size_t max_line = 1024 * 1024;
};

class InstanceServer {
 public:
  using Reply = std::function<void(const boost::json::value& line)>;
  // Runs on one of the handler threads with the one request of a connection; each reply call writes one
  // line. A reply after the handler has returned (the connection is closed then) writes nothing.
  using Handler = std::function<void(const boost::json::object& request, const Reply& reply)>;

  InstanceServer(std::filesystem::path socket_path, Handler handler, InstanceServerLimits limits = {});
  ~InstanceServer();
  // Binds the socket (0600), replacing a stale one, and starts the threads: one that accepts and reads
  // every connection's request line, and the handler threads. Throws AppError (also when a thread cannot
  // be started; nothing is left running then).
  void start();
  // Stops accepting, closes open connections, joins the threads and removes the socket file. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class InstanceClient {
 public:
  // Connects, retrying for up to `wait` while the socket is not there yet. None when nobody answers.
  static std::unique_ptr<InstanceClient> connect(const std::filesystem::path& socket_path,
                                                 std::chrono::milliseconds wait);
  ~InstanceClient();
  // Throws AppError when the write fails.
  void send(const boost::json::value& request);
  // The next answer line; none at the end of the stream.
  std::optional<boost::json::value> read_line();

 private:
  explicit InstanceClient(int fd) : fd_(fd) {}
  int fd_;
  std::string buffer_;
};

}  // namespace vellmar::shell
