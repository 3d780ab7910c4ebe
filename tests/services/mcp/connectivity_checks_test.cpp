#include "services/mcp/connectivity_checks.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include <boost/asio/io_context.hpp>

#include "core/error.h"
#include "core/json.h"
#include "core/runtime.h"
#include "support/fake_mcp_http.h"
#include "support/fake_stdio_mcp.h"

namespace vellmar::mcp {
using namespace vellmar::services::mcp;
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

model::McpServer server(std::string id, bj::value definition) {
  model::McpServer s;
  s.id_ = id;
  s.name_ = id;
  s.server_ = std::move(definition);
  return s;
}

bj::object stdio(const std::filesystem::path& script) { return bj::object{{"command", script.string()}}; }
bj::object http(const std::string& url) { return bj::object{{"url", url}}; }

// Collects the messages a batch sends; can be told to fail from the n-th send on.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> results;  // id, status
  std::size_t fail_from = SIZE_MAX;
  std::size_t sends = 0;

  ResultSender sender() {
    return [this](bj::value message) {
      std::lock_guard lock(mutex);
      if (++sends > fail_from) throw std::runtime_error("channel closed");
      const auto& o = message.as_object();
      EXPECT_EQ(o.size(), 2u);
      EXPECT_EQ(o.begin()->key(), "serverId");
      results.emplace_back(std::string(o.at("serverId").as_string()), std::string(o.at("status").as_string()));
      cv.notify_all();
    };
  }
  std::map<std::string, std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 30s, [&] { return results.size() >= n; });
    return {results.begin(), results.end()};
  }
};

class ConnectivityChecks : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every batch must have unwound before the runtime goes.
    for (int i = 0; i < 1000 && checks.live() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(checks.live(), 0u);
    runtime.shutdown();
  }
  runtime::Runtime runtime{3, 1};
  services::mcp::ConnectivityChecks checks{runtime.io()};
  // Long enough for a fake server started by a shell on a loaded machine; the silent one waits it out.
  ConnectivityOptions options{.probe_timeout = 3s};
};

TEST_F(ConnectivityChecks, StatusOfEachKindOfServer) {
  TempDir dir;
  auto good_script = testing::write_stdio_server(dir.path());
  auto silent_script = testing::write_stdio_server(dir.path(), false);
  testing::StreamableMcpServer ok({});
  testing::StreamableMcpServer auth({.initialize_status = 401, .initialize_headers = {{"WWW-Authenticate", "Bearer"}}});
  testing::StreamableMcpServer forbidden({.initialize_status = 403});
  testing::StreamableMcpServer get_401({.get_status = 401});
  testing::SseMcpServer sse;
  std::vector<model::McpServer> servers = {
      server("stdio", stdio(good_script)),
      server("silent", stdio(silent_script)),
      server("http", http(ok.server.url())),
      server("auth", http(auth.server.url())),
      server("forbidden", http(forbidden.server.url())),
      server("later401", http(get_401.server.url())),
      server("sse", bj::object{{"type", "sse"}, {"url", sse.url()}}),
      server("unsupported", bj::object{{"type", "ws"}, {"url", "ws://127.0.0.1:1"}}),
  };
  Inbox inbox;
  auto id = checks.start(servers, inbox.sender(), options);
  auto results = inbox.wait_for(servers.size());
  std::map<std::string, std::string> expected = {
      {"stdio", "connected"},  {"silent", "failed"},    {"http", "connected"}, {"auth", "authRequired"},
      {"forbidden", "failed"}, {"later401", "connected"}, {"sse", "connected"}, {"unsupported", "failed"}};
  EXPECT_EQ(results, expected);
  // The silent server was stopped at its time limit, with the process it started.
  for (int pid : testing::recorded_pids(dir.path(), "child")) EXPECT_TRUE(testing::process_ends(pid));
  for (int pid : testing::recorded_pids(dir.path(), "grandchild")) EXPECT_TRUE(testing::process_ends(pid));
  for (int i = 0; i < 500 && checks.registered(id); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(checks.registered(id));
}

TEST_F(ConnectivityChecks, AtMostThreeProbesInTheWholeProcess) {
  testing::StreamableMcpServer slow({.session_id = "", .delay = 150ms});
  std::vector<model::McpServer> first, second, five;
  for (int i = 0; i < 3; ++i) first.push_back(server("a" + std::to_string(i), http(slow.server.url("/a"))));
  for (int i = 0; i < 3; ++i) second.push_back(server("b" + std::to_string(i), http(slow.server.url("/b"))));
  options.probe_timeout = 20s;
  Inbox inbox;
  checks.start(first, inbox.sender(), options);
  checks.start(second, inbox.sender(), options);
  auto results = inbox.wait_for(6);
  EXPECT_EQ(results.size(), 6u);
  for (const auto& [id, status] : results) EXPECT_EQ(status, "connected") << id;
  EXPECT_LE(slow.server.max_in_flight(), 3);

  testing::StreamableMcpServer slow5({.session_id = "", .delay = 150ms});
  for (int i = 0; i < 5; ++i) five.push_back(server("c" + std::to_string(i), http(slow5.server.url())));
  Inbox inbox5;
  checks.start(five, inbox5.sender(), options);
  EXPECT_EQ(inbox5.wait_for(5).size(), 5u);
  EXPECT_LE(slow5.server.max_in_flight(), 3);
  EXPECT_GE(slow5.server.max_in_flight(), 2) << "the checks of a batch run side by side";
}

TEST_F(ConnectivityChecks, CancelStopsTheBatchAndItsProcesses) {
  TempDir dir;
  auto silent = testing::write_stdio_server(dir.path(), false);
  std::vector<model::McpServer> servers;
  for (int i = 0; i < 5; ++i) servers.push_back(server("s" + std::to_string(i), stdio(silent)));
  options.probe_timeout = 30s;
  Inbox inbox;
  auto id = checks.start(servers, inbox.sender(), options);
  EXPECT_TRUE(checks.registered(id));
  // Wait until three children run, then cancel.
  for (int i = 0; i < 1000 && testing::recorded_pids(dir.path(), "child").size() < 3; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(testing::recorded_pids(dir.path(), "child").size(), 3u);
  ASSERT_EQ(testing::recorded_pids(dir.path(), "grandchild").size(), 3u);
  checks.cancel(id);
  EXPECT_FALSE(checks.registered(id));
  checks.cancel(id);
  checks.cancel("made-up");
  for (int i = 0; i < 1000 && checks.live() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(checks.live(), 0u);
  for (int pid : testing::recorded_pids(dir.path(), "child")) EXPECT_TRUE(testing::process_ends(pid));
  for (int pid : testing::recorded_pids(dir.path(), "grandchild")) EXPECT_TRUE(testing::process_ends(pid));
  EXPECT_EQ(testing::recorded_pids(dir.path(), "child").size(), 3u) << "no further check started";
  std::lock_guard lock(inbox.mutex);
  EXPECT_TRUE(inbox.results.empty());
}

TEST_F(ConnectivityChecks, ShutdownEndsEveryBatchAndRefusesNewOnes) {
  TempDir dir;
  auto silent = testing::write_stdio_server(dir.path(), false);
  options.probe_timeout = 30s;
  Inbox inbox;
  auto first = checks.start({server("s0", stdio(silent)), server("s1", stdio(silent))}, inbox.sender(), options);
  auto second = checks.start({server("s2", stdio(silent))}, inbox.sender(), options);
  for (int i = 0; i < 1000 && testing::recorded_pids(dir.path(), "child").size() < 3; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(testing::recorded_pids(dir.path(), "child").size(), 3u);
  EXPECT_TRUE(checks.shutdown(5s));
  EXPECT_EQ(checks.live(), 0u);
  EXPECT_FALSE(checks.registered(first));
  EXPECT_FALSE(checks.registered(second));
  for (int pid : testing::recorded_pids(dir.path(), "child")) EXPECT_TRUE(testing::process_ends(pid));
  for (int pid : testing::recorded_pids(dir.path(), "grandchild")) EXPECT_TRUE(testing::process_ends(pid));
  EXPECT_THROW(checks.start({server("s3", stdio(silent))}, inbox.sender(), options), AppError);
  EXPECT_TRUE(checks.shutdown(5s));
  std::lock_guard lock(inbox.mutex);
  EXPECT_TRUE(inbox.results.empty());
}

TEST_F(ConnectivityChecks, CancelRightAfterStartSendsNothing) {
  testing::StreamableMcpServer slow({.delay = 300ms});
  std::vector<model::McpServer> servers{server("x", http(slow.server.url())), server("y", http(slow.server.url()))};
  Inbox inbox;
  auto id = checks.start(servers, inbox.sender(), options);
  checks.cancel(id);
  for (int i = 0; i < 1000 && checks.live() > 0; ++i) std::this_thread::sleep_for(10ms);
  std::lock_guard lock(inbox.mutex);
  EXPECT_TRUE(inbox.results.empty());
}

TEST_F(ConnectivityChecks, FailedSendEndsTheBatch) {
  testing::StreamableMcpServer ok({.session_id = ""});
  std::vector<model::McpServer> servers;
  for (int i = 0; i < 6; ++i) servers.push_back(server("s" + std::to_string(i), http(ok.server.url())));
  Inbox inbox;
  inbox.fail_from = 1;
  auto id = checks.start(servers, inbox.sender(), options);
  for (int i = 0; i < 1000 && checks.registered(id); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(checks.registered(id));
  for (int i = 0; i < 1000 && checks.live() > 0; ++i) std::this_thread::sleep_for(10ms);
  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.results.size(), 1u);
  EXPECT_EQ(inbox.sends, 2u) << "nothing is sent after the failing send";
  EXPECT_LT(ok.server.requests().size(), 6u * 2) << "no check starts after the failing send";
}

TEST_F(ConnectivityChecks, EmptyBatchAnswersAnIdAndSendsNothing) {
  Inbox inbox;
  auto id = checks.start({}, inbox.sender(), options);
  // A version-4 UUID: lower-case hex, hyphens after 8, 12, 16 and 20 digits, version 4, variant 10xx.
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'a' && id[i] <= 'f')) << id;
  }
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
  EXPECT_NE(id, new_batch_id());
  std::lock_guard lock(inbox.mutex);
  EXPECT_TRUE(inbox.results.empty());
}

TEST(ConnectivitySelection, StoredOrderEachOnceUnknownIgnored) {
  std::vector<model::McpServer> stored{server("a", nullptr), server("b", nullptr), server("c", nullptr)};
  auto picked = select_servers_to_check(stored, {"c", "zz", "a", "c"});
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].id_, "a");
  EXPECT_EQ(picked[1].id_, "c");
  EXPECT_EQ(json::to_compact(McpConnectivityResult{"fs", McpConnectivityStatus::Connected}.to_json()),
            R"({"serverId":"fs","status":"connected"})");
}

}  // namespace
}  // namespace vellmar::mcp
