#include "commands/mcp_connectivity_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "app/app.h"
#include "app/context.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "database/dao/mcp.h"
#include "services/mcp/connectivity_checks.h"
#include "support/fake_mcp_http.h"
#include "support/fake_stdio_mcp.h"

namespace vellmar::mcp {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

struct Answer {
  bool ok = false;
  bj::value value;
};

// Collects channel messages as "id index message".
class CollectingSink : public commands::ChannelSink {
 public:
  std::optional<std::string> check(std::string_view id) const override { return commands::check_channel_id(id); }
  void deliver(const std::string& id, std::uint64_t index, bj::value message) override {
    std::lock_guard lock(mutex);
    messages.push_back(id + " " + std::to_string(index) + " " + json::to_compact(message));
    cv.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 30s, [&] { return messages.size() >= n; });
    return messages;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> messages;
};

Answer call(app::App& a, std::string name, std::string_view args, std::shared_ptr<commands::ChannelSink> sink) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  commands::Invocation inv{.command = std::move(name),
                      .payload = json::parse(args),
                      .responder = commands::Responder([promise](bool ok, bj::value v) { promise->set_value({ok, std::move(v)}); }),
                      .channels = std::move(sink)};
  EXPECT_TRUE(a.dispatcher().dispatch(std::move(inv)));
  return future.get();
}

TEST(McpConnectivityCommands, StartReadsStoredServersAndCancelNeverFails) {
  testing::TempDir data;
  auto script = testing::write_stdio_server(data.path());
  testing::StreamableMcpServer forbidden({.initialize_status = 403});
  app::App a(app::build_app_context(), data.path(), app::AppOptions{.async_threads = 2, .blocking_threads = 1});
  auto db = database::Database::init(data / "test.db");
  auto save = [&](std::string id, std::string name, bj::value definition) {
    model::McpServer s;
    s.id_ = std::move(id);
    s.name_ = std::move(name);
    s.server_ = std::move(definition);
    database::McpServerTable(db).save_mcp_server(s);
  };
  save("b-id", "B", bj::object{{"command", script.string()}});
  save("a-id", "A", bj::object{{"url", forbidden.server.url()}});
  a.manage(std::make_shared<commands::AppState>(db));
  commands::register_mcp_connectivity_commands(a);

  auto sink = std::make_shared<CollectingSink>();
  auto started = call(a, "start_mcp_connectivity_checks", R"({"serverIds":["b-id","zz","a-id","b-id"],"onResult":"ch1"})",
                      sink);
  ASSERT_TRUE(started.ok) << json::to_compact(started.value);
  ASSERT_TRUE(started.value.is_string());
  EXPECT_EQ(started.value.get_string().size(), 36u);
  auto messages = sink->wait_for(2);
  std::sort(messages.begin(), messages.end(), [](const std::string& x, const std::string& y) {
    return x.substr(x.find('{')) < y.substr(y.find('{'));
  });
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find(R"({"serverId":"a-id","status":"failed"})"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find(R"({"serverId":"b-id","status":"connected"})"), std::string::npos) << messages[1];

  auto missing = call(a, "start_mcp_connectivity_checks", R"({"onResult":"ch2"})", sink);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(json::to_compact(missing.value).find("serverIds"), std::string::npos);

  auto cancelled = call(a, "cancel_mcp_connectivity_checks", R"({"batchId":"made-up"})", nullptr);
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());

  for (int i = 0; i < 1000 && a.connectivity_checks().live() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(a.connectivity_checks().live(), 0u);
}

// The application's exit while a check runs: the batch is cancelled and unwound before the runtime goes,
// its child process is stopped, and nothing of it (its channel included) outlives the application.
TEST(McpConnectivityCommands, ExitWhileACheckRunsStopsTheBatchFirst) {
  testing::TempDir data;
  auto silent = testing::write_stdio_server(data.path(), false);
  auto sink = std::make_shared<CollectingSink>();
  {
    app::App a(app::build_app_context(), data.path(), app::AppOptions{.async_threads = 2, .blocking_threads = 1});
    auto db = database::Database::init(data / "test.db");
    model::McpServer s;
    s.id_ = "silent";
    s.name_ = "silent";
    s.server_ = bj::object{{"command", silent.string()}};
    database::McpServerTable(db).save_mcp_server(s);
    a.manage(std::make_shared<commands::AppState>(db));
    commands::register_mcp_connectivity_commands(a);
    auto started = call(a, "start_mcp_connectivity_checks", R"({"serverIds":["silent"],"onResult":"ch"})", sink);
    ASSERT_TRUE(started.ok) << json::to_compact(started.value);
    for (int i = 0; i < 1000 && testing::recorded_pids(data.path(), "child").empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(testing::recorded_pids(data.path(), "child").size(), 1u);
  }  // the application goes the way the real exit takes it
  EXPECT_EQ(sink.use_count(), 1) << "the batch still holds the caller's channel after the application is gone";
  for (int pid : testing::recorded_pids(data.path(), "child")) EXPECT_TRUE(testing::process_ends(pid));
  for (int pid : testing::recorded_pids(data.path(), "grandchild")) EXPECT_TRUE(testing::process_ends(pid));
  std::lock_guard lock(sink->mutex);
  EXPECT_TRUE(sink->messages.empty());
}

// The caller gets the batch id before any result of the batch, even when the answer takes its time to
// reach the caller and the checks fail at once.
TEST(McpConnectivityCommands, AnswerComesBeforeTheFirstResult) {
  testing::TempDir data;
  app::App a(app::build_app_context(), data.path(), app::AppOptions{.async_threads = 3, .blocking_threads = 1});
  auto db = database::Database::init(data / "test.db");
  for (std::string id : {"u1", "u2", "u3"}) {
    model::McpServer s;
    s.id_ = id;
    s.name_ = id;
    s.server_ = bj::object{{"type", "ws"}, {"url", "ws://127.0.0.1:1"}};
    database::McpServerTable(db).save_mcp_server(s);
  }
  a.manage(std::make_shared<commands::AppState>(db));
  commands::register_mcp_connectivity_commands(a);

  // One log of what reached the caller, in order.
  struct OrderSink : CollectingSink {
    // Logged before the base records it: the base's waiters may read the log as soon as it has.
    void deliver(const std::string& id, std::uint64_t index, bj::value message) override {
      {
        std::lock_guard lock(order_mutex);
        order.push_back("result");
      }
      CollectingSink::deliver(id, index, std::move(message));
    }
    std::mutex order_mutex;
    std::vector<std::string> order;
  };
  auto sink = std::make_shared<OrderSink>();
  auto answered = std::make_shared<std::promise<bool>>();
  auto answer = answered->get_future();
  commands::Invocation inv{.command = "start_mcp_connectivity_checks",
                      .payload = json::parse(R"({"serverIds":["u1","u2","u3"],"onResult":"ch"})"),
                      .responder = commands::Responder([sink, answered](bool ok, bj::value) {
                        // A slow caller: writing the answer out takes a moment.
                        std::this_thread::sleep_for(300ms);
                        {
                          std::lock_guard lock(sink->order_mutex);
                          sink->order.push_back("answer");
                        }
                        answered->set_value(ok);
                      }),
                      .channels = sink};
  ASSERT_TRUE(a.dispatcher().dispatch(std::move(inv)));
  ASSERT_TRUE(answer.get());
  ASSERT_EQ(sink->wait_for(3).size(), 3u);
  std::lock_guard lock(sink->order_mutex);
  EXPECT_EQ(sink->order, (std::vector<std::string>{"answer", "result", "result", "result"}));
}

}  // namespace
}  // namespace vellmar::mcp
