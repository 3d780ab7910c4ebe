#include "shell/single_instance.h"

#include <sys/stat.h>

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

}  // namespace
}  // namespace vellmar::shell
