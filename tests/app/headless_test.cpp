// End-to-end runs of the `vellmar` executable in a temporary home: the headless UI host, the command
// bridge's refusals, `vellmar invoke` in process and forwarded, the second launch, exits and restart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <boost/json.hpp>
#include <sqlite3.h>

#include "core/json.h"
#include "shell/single_instance.h"
#include "support/run_vellmar.h"
#include "support/temp_home.h"

extern char** environ;

namespace vellmar::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vellmar::testing::run_vellmar;

// A running `vellmar` whose stdout is a pipe. Killed at destruction if still running.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> argv{VELLMAR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (posix_spawn(&pid_, VELLMAR_BINARY, &actions, nullptr, cargv.data(), environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The next stdout line; empty on timeout or end.
  std::string read_line(std::chrono::seconds timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit code; -1 when it did not end in time (it is then killed by the destructor).
  int wait_exit(std::chrono::seconds timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string buffer_;
};


struct HttpAnswer {
  int status = 0;
  std::string body;
};

int connect_loopback(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

HttpAnswer http(std::uint16_t port, const std::string& method, const std::string& target,
                const std::vector<std::string>& headers, const std::string& body = "",
                std::optional<std::string> host = std::nullopt) {
  HttpAnswer a;
  int fd = connect_loopback(port);
  if (fd < 0) return a;
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host.value_or("127.0.0.1:" + std::to_string(port)) +
                    "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "\r\n" + body;
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string resp;
  char chunk[4096];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) resp.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  if (resp.size() > 12) a.status = std::stoi(resp.substr(9, 3));
  if (auto split = resp.find("\r\n\r\n"); split != std::string::npos) a.body = resp.substr(split + 4);
  return a;
}

struct Address {
  std::uint16_t port = 0;
  std::string token;
};

// "Vellmar UI: http://127.0.0.1:PORT/?token=64 hex digits", or nothing.
Address parse_address(const std::string& line) {
  const std::string prefix = "Vellmar UI: http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) return {};
  auto slash = line.find("/?token=", prefix.size());
  if (slash == std::string::npos || slash == prefix.size() || slash - prefix.size() > 5) return {};
  std::string port = line.substr(prefix.size(), slash - prefix.size());
  std::string token = line.substr(slash + 8);
  if (port.find_first_not_of("0123456789") != std::string::npos) return {};
  if (token.size() != 64 || token.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  return Address{static_cast<std::uint16_t>(std::stoi(port)), token};
}

class HeadlessTest : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  vellmar::testing::TempDir scratch;
  fs::path run_dir() const { return home / ".vellmar/run"; }
  std::string token_header(const Address& a) const { return "X-Vellmar-Token: " + a.token; }
};

TEST_F(HeadlessTest, AnswersOverTheBridgeAndRefusesStrangers) {
  Child app({"--headless"});
  Address addr = parse_address(app.read_line());
  ASSERT_NE(addr.port, 0);
  const std::string own_origin = "Origin: http://127.0.0.1:" + std::to_string(addr.port);

  auto a = http(addr.port, "POST", "/invoke/get_init_error", {token_header(addr), own_origin});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "null");
  a = http(addr.port, "POST", "/invoke/get_init_error", {"Authorization: Bearer " + addr.token}, "{}",
           "localhost:" + std::to_string(addr.port));
  EXPECT_EQ(a.status, 200);

  a = http(addr.port, "POST", "/invoke/getInitError", {token_header(addr)});
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, R"("Command getInitError not found")");
  a = http(addr.port, "POST", "/invoke/get_init_error", {token_header(addr)}, "{not json");
  EXPECT_EQ(a.status, 400);

  struct Refusal {
    std::vector<std::string> headers;
    std::optional<std::string> host;
    int status;
  };
  std::vector<Refusal> refusals = {
      {{}, std::nullopt, 401},
      {{"X-Vellmar-Token: " + std::string(64, '0')}, std::nullopt, 401},
      {{"X-Vellmar-Token: " + addr.token.substr(1)}, std::nullopt, 401},
      {{token_header(addr), "Origin: http://evil.example"}, std::nullopt, 403},
      {{token_header(addr), "Origin: null"}, std::nullopt, 403},
      {{token_header(addr), "Origin: http://127.0.0.1:1"}, std::nullopt, 403},
      {{token_header(addr)}, "evil.example:" + std::to_string(addr.port), 403},
      {{token_header(addr)}, "127.0.0.1", 403},
  };
  for (const auto& r : refusals) {
    auto ans = http(addr.port, "POST", "/invoke/get_init_error", r.headers, "{}", r.host);
    EXPECT_EQ(ans.status, r.status) << (r.headers.empty() ? "" : r.headers.back()) << " " << r.host.value_or("");
  }
  // The token is never accepted in the query of a command call.
  EXPECT_EQ(http(addr.port, "POST", "/invoke/get_init_error?token=" + addr.token, {}).status, 401);

  // The key-value store: files in the data directory only.
  a = http(addr.port, "POST", "/invoke/plugin:store%7Cset", {token_header(addr)}, R"({"path":"ui.json","key":"k","value":[1]})");
  EXPECT_EQ(a.status, 200);
  a = http(addr.port, "POST", "/invoke/plugin:store%7Cget", {token_header(addr)}, R"({"path":"ui.json","key":"k"})");
  EXPECT_EQ(a.body, "[1]");
  a = http(addr.port, "POST", "/invoke/plugin:store%7Cset", {token_header(addr)}, R"({"path":"../escape.json","key":"k"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"("invalid store path")");
  EXPECT_FALSE(fs::exists(home / "escape.json"));

  // Owner-only run files.
  struct stat st {};
  ASSERT_EQ(stat(run_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* name : {"ui-token", "instance.sock", "instance.lock"}) {
    ASSERT_EQ(stat((run_dir() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 077, 0u) << name;
  }

  // A socket request without the right token is refused.
  auto client = shell::InstanceClient::connect(run_dir() / "instance.sock", 5s);
  ASSERT_TRUE(client);
  client->send(json::parse(R"({"type":"invoke","token":"nope","command":"get_init_error"})"));
  auto line = client->read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(json::to_compact(*line), R"({"ok":false,"error":"missing or wrong token"})");

  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(run_dir() / "ui-token"));
  EXPECT_FALSE(fs::exists(run_dir() / "instance.sock"));
}

TEST_F(HeadlessTest, InvokeReachesTheRunningInstanceAndSecondLaunchShowsTheWindow) {
  Child app({"--headless"});
  Address addr = parse_address(app.read_line());
  ASSERT_NE(addr.port, 0);

  auto r = run_vellmar({"invoke", "get_migration_result"}, scratch.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "false\n");
  r = run_vellmar({"invoke", "no_such_command", R"({"app":"claude"})"}, scratch.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Command no_such_command not found\n");
  r = run_vellmar({"invoke", "get_init_error", "{oops"}, scratch.path());
  EXPECT_EQ(r.code, 1);

  // Subscribe to the event stream, then launch again: the running instance shows its main window.
  int events = connect_loopback(addr.port);
  ASSERT_GE(events, 0);
  std::string req = "GET /events?token=" + addr.token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(addr.port) + "\r\n\r\n";
  send(events, req.data(), req.size(), MSG_NOSIGNAL);
  std::string stream;
  auto read_until = [&](const std::string& needle) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (stream.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{events, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char chunk[4096];
      ssize_t n = recv(events, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      stream.append(chunk, static_cast<std::size_t>(n));
    }
    return stream.find(needle) != std::string::npos;
  };
  ASSERT_TRUE(read_until(": connected"));
  r = run_vellmar({"--headless"}, scratch.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(read_until("event: main-window-visibility-changed\ndata: null\n\n")) << stream;
  close(events);

  // An exit asked through `invoke` ends the running instance, with 0 whatever code was asked for.
  r = run_vellmar({"invoke", "plugin:process|exit", R"({"code":3})"}, scratch.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_TRUE(fs::exists(home / ".vellmar/.window-state.json"));

  // With nothing running, invoke runs the command in process.
  r = run_vellmar({"invoke", "get_init_error"}, scratch.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  r = run_vellmar({"invoke", "nope"}, scratch.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Command nope not found\n");
}

TEST_F(HeadlessTest, RestartReplacesTheProcessWithAFreshToken) {
  Child app({"--headless"});
  Address first = parse_address(app.read_line());
  ASSERT_NE(first.port, 0);
  auto a = http(first.port, "POST", "/invoke/plugin:process%7Crestart", {token_header(first)});
  EXPECT_EQ(a.status, 200);
  Address second = parse_address(app.read_line());
  ASSERT_NE(second.port, 0);
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(http(second.port, "POST", "/invoke/get_init_error", {token_header(second)}).status, 200);
  EXPECT_EQ(http(second.port, "POST", "/invoke/get_init_error", {token_header(first)}).status, 401);
  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0);
}

// The start-up sequence as a person meets it: an empty home gets its data dir, database, seeds and log.
TEST_F(HeadlessTest, EmptyHomeStartsWithDatabaseAndLogBanner) {
  Child app({"--headless"});
  Address addr = parse_address(app.read_line());
  ASSERT_NE(addr.port, 0);
  fs::path data = home / ".vellmar";
  EXPECT_TRUE(fs::exists(data / "zq-varnel.db"));
  EXPECT_NE(vellmar::testing::read_file(data / "logs/zq-varnel.log").find("=== Vellmar v0.1.16 started ==="),
            std::string::npos);
  auto a = http(addr.port, "POST", "/invoke/get_init_error", {token_header(addr)});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "null");
  // A script reaches the running instance.
  auto r = run_vellmar({"invoke", "get_migration_result"}, scratch.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "false\n");
  kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0);
  // A database at version 30 with its seeds (the model prices).
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open((data / "zq-varnel.db").c_str(), &conn), SQLITE_OK);
  auto count = [conn](const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(conn, sql, -1, &st, nullptr);
    int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  };
  EXPECT_EQ(count("PRAGMA user_version"), 30);
  EXPECT_GT(count("SELECT COUNT(*) FROM model_pricing"), 0);
  sqlite3_close(conn);
}

TEST_F(HeadlessTest, NewerDatabaseGivesTheReducedStartWithItsInitError) {
  fs::path db = home / ".vellmar/zq-varnel.db";
  fs::create_directories(db.parent_path());
  sqlite3* conn = nullptr;
  sqlite3_open(db.c_str(), &conn);
  sqlite3_exec(conn, "CREATE TABLE t(x); PRAGMA user_version = 31;", nullptr, nullptr, nullptr);
  sqlite3_close(conn);
  auto r = run_vellmar({"invoke", "get_init_error"}, scratch.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"path\":\"" + db.string() +
                       "\",\"error\":\"数据库版本过新（31），当前应用仅支持 30，请升级应用后再尝试。\","
                       "\"kind\":\"db_version_too_new\",\"db_version\":31,\"supported_version\":30}\n");
}

TEST_F(HeadlessTest, BrokenLegacyFileAsksAndHeadlessAnswersExit) {
  vellmar::testing::write_file(home / ".vellmar/config.json", "{\"claude\": [");
  auto r = run_vellmar({"--headless"}, scratch.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.find("Migration Failed") != std::string::npos || r.err.find("配置迁移失败") != std::string::npos)
      << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(fs::exists(home / ".vellmar/zq-varnel.db"));
}

TEST(Cli, VersionAndBadArguments) {
  vellmar::testing::TempHome home;
  vellmar::testing::TempDir scratch;
  auto r = run_vellmar({"--version"}, scratch.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "vellmar " VELLMAR_VERSION "\n");
  r = run_vellmar({"--bogus"}, scratch.path());
  EXPECT_EQ(r.code, 2);
  r = run_vellmar({"invoke"}, scratch.path());
  EXPECT_EQ(r.code, 2);
}

}  // namespace
}  // namespace vellmar::app
