#include "shell/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "core/json.h"
#include "support/temp_home.h"

namespace vellmar::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SingleInstance, OnlyOneHolderOfTheLock) {
  vellmar::testing::TempDir dir;
  auto files = RunFiles::in(dir.path());
  files.ensure_dir();
  auto first = InstanceLock::try_acquire(files.lock);
  ASSERT_TRUE(first);
  EXPECT_FALSE(InstanceLock::try_acquire(files.lock));
  first.reset();
  EXPECT_TRUE(InstanceLock::try_acquire(files.lock));
}

TEST(SingleInstance, RunFolderAndTokenFileAreOwnerOnly) {
  vellmar::testing::TempDir dir;
  auto files = RunFiles::in(dir.path());
  fs::create_directories(files.dir);
  fs::permissions(files.dir, fs::perms::all);  // found too wide: narrowed
  files.ensure_dir();
  EXPECT_EQ(fs::status(files.dir).permissions() & fs::perms::all, fs::perms::owner_all);
  std::string token = generate_token();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, generate_token());
  write_token_file(files.token, token);
  EXPECT_EQ(fs::status(files.token).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_token_file(files.token), token);
  // A token file others can read is not trusted.
  fs::permissions(files.token, fs::perms::group_read, fs::perm_options::add);
  EXPECT_FALSE(read_token_file(files.token));
}

TEST(SingleInstance, RequestsAndAnswerLinesOverTheSocket) {
  vellmar::testing::TempDir dir;
  auto files = RunFiles::in(dir.path());
  files.ensure_dir();
  InstanceServer server(files.socket, [](const boost::json::object& req, const InstanceServer::Reply& reply) {
    for (int i = 0; i < 3; ++i) reply(boost::json::value(i));
    reply(req);
  });
  server.start();
  EXPECT_EQ(fs::status(files.socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (int round = 0; round < 2; ++round) {
    auto client = InstanceClient::connect(files.socket, 5s);
    ASSERT_TRUE(client);
    client->send(json::parse(R"({"type":"echo","n":1})"));
    std::vector<std::string> lines;
    while (auto line = client->read_line()) lines.push_back(json::to_compact(*line));
    EXPECT_EQ(lines, (std::vector<std::string>{"0", "1", "2", R"({"type":"echo","n":1})"}));
  }
  // A line that is not an object is answered with an error.
  auto client = InstanceClient::connect(files.socket, 5s);
  client->send(boost::json::value(5));
  auto line = client->read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(json::to_compact(*line), R"({"ok":false,"error":"request is not an object"})");
  server.stop();
  EXPECT_FALSE(fs::exists(files.socket));
  EXPECT_FALSE(InstanceClient::connect(files.socket, 0ms));
}

// The threads of this process, from /proc.
int thread_count() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A raw connection that sends nothing unless told to.
int raw_connect(const fs::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes the connection; "<open>" when it is still open at `wait`.
std::string read_until_closed(int fd, std::chrono::milliseconds wait) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out + "<open>";
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Idle and oversized connections cannot grow the threads or hold the server: past the cap a connection
// is refused, an idle one is closed at the read deadline, an over-long line is refused, and a valid call
// goes through afterwards.
TEST(SingleInstance, BoundedConnectionsDeadlineAndLineCap) {
  vellmar::testing::TempDir dir;
  auto files = RunFiles::in(dir.path());
  files.ensure_dir();
  InstanceServerLimits limits{.max_connections = 8, .handler_threads = 2, .read_timeout = 400ms, .max_line = 1024};
  InstanceServer server(files.socket, [](const boost::json::object& req, const InstanceServer::Reply& reply) { reply(req); },
                        limits);
  server.start();
  const int threads_at_start = thread_count();

  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    int fd = raw_connect(files.socket);
    if (fd >= 0) idle.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(thread_count(), threads_at_start) << "idle connections started threads";
  // The connections over the cap were refused at once; the others end at the deadline.
  std::size_t refused = 0;
  for (int fd : idle) {
    std::string got = read_until_closed(fd, 3s);
    EXPECT_EQ(got.find("<open>"), std::string::npos) << "an idle connection stayed open";
    if (got.find("too many connections") != std::string::npos) ++refused;
    ::close(fd);
  }
  EXPECT_GE(refused, idle.size() - limits.max_connections);

  // An over-long request line is refused without waiting for its end.
  int big = raw_connect(files.socket);
  ASSERT_GE(big, 0);
  std::string line(4096, 'x');
  (void)!::send(big, line.data(), line.size(), MSG_NOSIGNAL);
  std::string got = read_until_closed(big, 3s);
  ::close(big);
  EXPECT_NE(got.find(R"("ok":false)"), std::string::npos) << got;
  EXPECT_NE(got.find("too long"), std::string::npos) << got;
  EXPECT_EQ(got.find("<open>"), std::string::npos);

  auto client = InstanceClient::connect(files.socket, 5s);
  ASSERT_TRUE(client);
  client->send(json::parse(R"({"type":"echo"})"));
  auto answer = client->read_line();
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::to_compact(*answer), R"({"type":"echo"})");
  EXPECT_LE(thread_count(), threads_at_start);
}

// A reply made after the handler has returned (a late channel message) writes nowhere: not to the closed
// connection, nor to another connection that got the same descriptor number.
TEST(SingleInstance, ReplyAfterTheHandlerReturnedWritesNothing) {
  vellmar::testing::TempDir dir;
  auto files = RunFiles::in(dir.path());
  files.ensure_dir();
  std::mutex mutex;
  std::vector<InstanceServer::Reply> kept;
  InstanceServer server(files.socket, [&](const boost::json::object& req, const InstanceServer::Reply& reply) {
    {
      std::lock_guard lock(mutex);
      for (const auto& old : kept) old(boost::json::value("late"));
      kept.push_back(reply);
    }
    reply(req);
  });
  server.start();
  for (int i = 0; i < 3; ++i) {
    auto client = InstanceClient::connect(files.socket, 5s);
    ASSERT_TRUE(client);
    client->send(json::parse(R"({"n":1})"));
    std::vector<std::string> lines;
    while (auto line = client->read_line()) lines.push_back(json::to_compact(*line));
    EXPECT_EQ(lines, (std::vector<std::string>{R"({"n":1})"}));
  }
  server.stop();
}

}  // namespace
}  // namespace vellmar::shell
