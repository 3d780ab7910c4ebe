#include "app/bridge.h"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/json.h"
#include "support/temp_home.h"

namespace vellmar::app {
using commands::CommandCall;
using commands::CommandEntry;
using commands::CommandKind;

namespace {

namespace bj = boost::json;

// The commands these tests register.
constexpr CommandEntry test_commands[] = {
    {"parts", "onChunk", CommandKind::Sync},
    {"answer_then_send", "onResult", CommandKind::Async},
    {"noop", "", CommandKind::Sync},
};

struct Outcome {
  shell::BridgeOutcome kind;
  bj::value value;
};

TEST(Bridge, CommandsReachTheDispatcherOnTheLoopAndChannelsBecomeEvents) {
  vellmar::testing::TempDir data;
  App app(build_app_context(), data.path(), AppOptions{.async_threads = 2, .blocking_threads = 1, .commands = test_commands});
  app.dispatcher().add("parts", [&app](CommandCall& c) -> bj::value {
    EXPECT_TRUE(app.main_loop().on_loop_thread());  // synchronous commands run on the event loop
    auto channel = c.channel("onChunk");
    for (int i = 0; i < 3; ++i) channel->send(bj::value(i));
    return "done";
  });
  std::vector<std::string> events;
  app.events().subscribe([&](const shell::EventMessage& m) { events.push_back(m.name + " " + json::to_compact(m.payload)); });

  std::vector<std::future<Outcome>> answers;
  auto start = [&](std::string name, bj::value args) {
    auto p = std::make_shared<std::promise<Outcome>>();
    answers.push_back(p->get_future());
    bridge_invoke(app, shell::BridgeRequest{std::move(name), std::move(args), "main"}, make_event_channel_sink(app),
                  [p](shell::BridgeOutcome k, bj::value v) { p->set_value({k, std::move(v)}); });
  };
  start("parts", json::parse(R"({"onChunk":"c1"})"));
  start("partz", bj::object());
  start("plugin:store|get", json::parse(R"({"path":"../x.json","key":"k"})"));
  app.main_loop().post([&app] { app.end_process(0); });
  EXPECT_EQ(app.run(), 0);

  auto first = answers[0].get();
  EXPECT_EQ(first.kind, shell::BridgeOutcome::Resolved);
  EXPECT_EQ(first.value, bj::value("done"));
  EXPECT_EQ(events, (std::vector<std::string>{R"(channel {"id":"c1","index":0,"message":0})",
                                              R"(channel {"id":"c1","index":1,"message":1})",
                                              R"(channel {"id":"c1","index":2,"message":2})"}));
  auto second = answers[1].get();
  EXPECT_EQ(second.kind, shell::BridgeOutcome::NotFound);
  EXPECT_EQ(second.value, bj::value("Command partz not found"));
  auto third = answers[2].get();
  EXPECT_EQ(third.kind, shell::BridgeOutcome::Rejected);
}

// A call forwarded over the instance socket: a channel message sent right after the command answered
// (a connectivity check's first result) never reaches the socket before the answer line.
TEST(Bridge, InstanceSocketWritesTheAnswerBeforeLaterChannelMessages) {
  vellmar::testing::TempDir data;
  App app(build_app_context(), data.path(), AppOptions{.async_threads = 2, .blocking_threads = 1, .commands = test_commands});
  app.dispatcher().add_deferred("answer_then_send", [](std::shared_ptr<CommandCall> call) {
                                  auto channel = call->channel("onResult");
                                  call->responder().resolve("id");
                                  channel->send(bj::value(1));
                                });
  std::thread loop([&app] { app.run(); });
  for (int round = 0; round < 20; ++round) {
    // Shared with the writer, which may still run after this round ends.
    struct Lines {
      std::mutex m;
      std::condition_variable arrived;
      std::vector<std::string> lines;
    };
    auto seen = std::make_shared<Lines>();
    bj::object request{{"token", "t"}, {"type", "invoke"}, {"command", "answer_then_send"},
                       {"args", bj::object{{"onResult", "ch"}}}};
    handle_instance_request(app, "t", request, [seen](const bj::value& line) {
      std::lock_guard lock(seen->m);
      seen->lines.push_back(line.as_object().contains("ok") ? "answer" : "message");
      seen->arrived.notify_all();
    });
    std::unique_lock lock(seen->m);
    ASSERT_TRUE(seen->arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !seen->lines.empty(); }));
    EXPECT_EQ(seen->lines.front(), "answer") << "round " << round;
  }
  app.main_loop().post([&app] { app.end_process(0); });
  loop.join();
}

// Every caller (UI host, instance socket, in-process invoke) gets the same answer for a name that is not
// UTF-8: invalid bytes replaced by U+FFFD, so the not-found text is valid UTF-8.
TEST(Bridge, NamesThatAreNotUtf8AreAnsweredInValidUtf8) {
  vellmar::testing::TempDir data;
  App app(build_app_context(), data.path(), AppOptions{.async_threads = 1, .blocking_threads = 1, .commands = test_commands});
  std::promise<Outcome> p;
  bridge_invoke(app, shell::BridgeRequest{"\xFF\xFEx", bj::object(), "main"}, nullptr,
                [&p](shell::BridgeOutcome k, bj::value v) { p.set_value({k, std::move(v)}); });
  app.main_loop().post([&app] { app.end_process(0); });
  EXPECT_EQ(app.run(), 0);
  auto answer = p.get_future().get();
  EXPECT_EQ(answer.kind, shell::BridgeOutcome::NotFound);
  EXPECT_EQ(answer.value, bj::value("Command \xEF\xBF\xBD\xEF\xBF\xBDx not found"));
}

TEST(Bridge, CallsLeftWhenTheLoopEndsAreStillAnswered) {
  vellmar::testing::TempDir data;
  App app(build_app_context(), data.path(), AppOptions{.async_threads = 1, .blocking_threads = 1, .commands = test_commands});
  app.dispatcher().add("noop", [](CommandCall&) -> bj::value { return nullptr; });
  app.end_process(3);
  EXPECT_EQ(app.run(), 3);
  std::promise<Outcome> p;
  bridge_invoke(app, shell::BridgeRequest{"noop", bj::object(), "main"}, nullptr,
                [&p](shell::BridgeOutcome k, bj::value v) { p.set_value({k, std::move(v)}); });
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(f.get().kind, shell::BridgeOutcome::Rejected);
}

}  // namespace
}  // namespace vellmar::app
