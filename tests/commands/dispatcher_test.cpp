#include "commands/dispatcher.h"

#include <future>
#include <latch>
#include <set>

#include "app/app.h"
#include "app/app_commands.h"
#include "commands/command_table.h"
#include "commands/register_all.h"
#include "core/error.h"
#include "core/json.h"
#include "core/runtime.h"

namespace vellmar::app {
using commands::ChannelSink;
using commands::CommandCall;
using commands::CommandEntry;
using commands::CommandFailure;
using commands::CommandKind;
using commands::Dispatcher;
using commands::Invocation;
using commands::RawBytes;
using commands::Responder;
using commands::check_channel_id;
using commands::command_not_found_text;
using commands::command_table;
using commands::find_command_entry;

namespace {

namespace bj = boost::json;

struct Answer {
  bool ok = false;
  bj::value value;
};

// Dispatches one call and waits for its answer; none when the name was not taken.
std::optional<Answer> call(Dispatcher& d, std::string name, std::variant<bj::value, RawBytes> payload,
                           std::shared_ptr<ChannelSink> channels = nullptr) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invocation inv{.command = std::move(name),
                 .payload = std::move(payload),
                 .responder = Responder([promise](bool ok, bj::value v) { promise->set_value({ok, std::move(v)}); }),
                 .channels = std::move(channels)};
  if (!d.dispatch(std::move(inv))) return std::nullopt;
  return future.get();
}

std::string error_text(const Answer& a) { return a.value.is_string() ? std::string(a.value.get_string()) : json::to_compact(a.value); }

// The commands these tests register, declared as the program's table declares its own.
constexpr CommandEntry test_commands[] = {
    {"get_providers", "app", CommandKind::Async},
    {"set_proxy_route", "appType providerId timeout enabled", CommandKind::Sync},
    {"fails_with_app_error", "", CommandKind::Async},
    {"fails_with_text", "", CommandKind::Sync},
    {"slow", "", CommandKind::Async},
    {"stream_parts", "count onChunk", CommandKind::Async},
    {"sloppy", "a", CommandKind::Sync},
    {"forgetful", "", CommandKind::Async},
    {"waits", "n", CommandKind::Async},
};

class DispatcherTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{2, 2};
  Dispatcher d{&rt, test_commands};

  void SetUp() override {
    d.add("get_providers", [](CommandCall& c) -> bj::value { return bj::string("providers of " + c.arg<std::string>("app")); });
    d.add("set_proxy_route", [](CommandCall& c) -> bj::value {
            bj::object o;
            o["appType"] = c.arg<std::string>("appType");
            auto id = c.opt_arg<std::string>("providerId");
            o["providerId"] = id ? bj::value(*id) : bj::value(nullptr);
            auto timeout = c.opt_arg<std::uint32_t>("timeout");
            o["timeout"] = timeout ? bj::value(*timeout) : bj::value(nullptr);
            auto enabled = c.opt_arg<bool>("enabled");
            o["enabled"] = enabled ? bj::value(*enabled) : bj::value(nullptr);
            return o;
          });
    d.add("fails_with_app_error", [](CommandCall&) -> bj::value { throw AppError::message("no such provider"); });
    d.add("fails_with_text", [](CommandCall&) -> bj::value { throw CommandFailure("{\"code\":\"SKILL_NOT_FOUND\"}"); });
  }
};

TEST_F(DispatcherTest, ArgumentErrorsUseTheExactTexts) {
  struct Case {
    std::string command;
    std::variant<bj::value, RawBytes> payload;
    std::string error;
  };
  std::vector<Case> cases = {
      {"get_providers", bj::value(bj::object()),
       "invalid args `app` for command `get_providers`: command get_providers missing required key app"},
      {"get_providers", json::parse(R"({"app":5})"),
       "invalid args `app` for command `get_providers`: invalid type: integer `5`, expected a string"},
      {"get_providers", json::parse(R"({"app":null})"),
       "invalid args `app` for command `get_providers`: invalid type: null, expected a string"},
      {"get_providers", json::parse(R"([1,2])"),
       "invalid args `app` for command `get_providers`: command get_providers missing required key app"},
      {"get_providers", RawBytes{"\x01\x02"},
       "invalid args `app` for command `get_providers`: command get_providers expected a value for key app but "
       "the IPC call used a bytes payload"},
      {"set_proxy_route", json::parse(R"({"appType":"claude","timeout":"30"})"),
       "invalid args `timeout` for command `set_proxy_route`: invalid type: string \"30\", expected u32"},
      {"set_proxy_route", json::parse(R"({"appType":"claude","timeout":-1})"),
       "invalid args `timeout` for command `set_proxy_route`: invalid value: integer `-1`, expected u32"},
      {"set_proxy_route", json::parse(R"({"appType":"claude","enabled":1.5})"),
       "invalid args `enabled` for command `set_proxy_route`: invalid type: floating point `1.5`, expected a boolean"},
      // The first failing argument ends the call.
      {"set_proxy_route", json::parse(R"({"timeout":"x"})"),
       "invalid args `appType` for command `set_proxy_route`: command set_proxy_route missing required key appType"},
  };
  for (auto& c : cases) {
    auto a = call(d, c.command, c.payload);
    ASSERT_TRUE(a) << c.command;
    EXPECT_FALSE(a->ok) << c.error;
    EXPECT_EQ(error_text(*a), c.error);
  }
}

TEST_F(DispatcherTest, OptionalArgumentsMissingOrNullAreAbsentAndExtraKeysAreIgnored) {
  auto a = call(d, "set_proxy_route", json::parse(R"({"appType":"codex","providerId":null,"extra":[1]})"));
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(json::to_compact(a->value), R"({"appType":"codex","providerId":null,"timeout":null,"enabled":null})");
  a = call(d, "get_providers", json::parse(R"({"app":"claude","unused":{"x":1}})"));
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->value, bj::value("providers of claude"));
}

TEST_F(DispatcherTest, BodyFailuresAnswerTheirTexts) {
  auto a = call(d, "fails_with_app_error", bj::value(bj::object()));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(error_text(*a), AppError::message("no such provider").display());
  a = call(d, "fails_with_text", bj::value(bj::object()));
  ASSERT_TRUE(a);
  EXPECT_EQ(error_text(*a), "{\"code\":\"SKILL_NOT_FOUND\"}");
}

TEST_F(DispatcherTest, UnknownNamesAreNotTaken) {
  for (std::string name : {"Get_providers", "get_providers ", "getProviders", "", "get_provider"})
    EXPECT_FALSE(call(d, name, bj::value(bj::object()))) << name;
  EXPECT_EQ(command_not_found_text("getProviders"), "Command getProviders not found");
}

TEST_F(DispatcherTest, SynchronousCommandsAnswerBeforeDispatchReturns) {
  bool answered = false;
  Invocation inv{.command = "set_proxy_route",
                 .payload = json::parse(R"({"appType":"x"})"),
                 .responder = Responder([&](bool, bj::value) { answered = true; })};
  ASSERT_TRUE(d.dispatch(std::move(inv)));
  EXPECT_TRUE(answered);
}

TEST_F(DispatcherTest, SlowAsynchronousCommandsRunSideBySide) {
  // Each command waits until both have started: with a serial dispatcher this would never finish.
  std::latch both_started(2);
  d.add("slow", [&](CommandCall&) -> bj::value {
    both_started.arrive_and_wait();
    return true;
  });
  auto first = std::async(std::launch::async, [&] { return call(d, "slow", bj::value(bj::object())); });
  auto second = std::async(std::launch::async, [&] { return call(d, "slow", bj::value(bj::object())); });
  EXPECT_TRUE(first.get()->ok);
  EXPECT_TRUE(second.get()->ok);
}

class RecordingSink : public ChannelSink {
 public:
  std::optional<std::string> check(std::string_view id) const override { return check_channel_id(id); }
  void deliver(const std::string& id, std::uint64_t index, bj::value message) override {
    std::lock_guard lock(mutex);
    messages.push_back(id + "#" + std::to_string(index) + "=" + json::to_compact(message));
  }
  std::mutex mutex;
  std::vector<std::string> messages;
};

TEST_F(DispatcherTest, ChannelDeliversPartsInOrderBeforeTheAnswer) {
  auto sink = std::make_shared<RecordingSink>();
  d.add("stream_parts", [sink](CommandCall& c) -> bj::value {
    auto count = c.arg<std::uint32_t>("count");
    auto channel = c.channel("onChunk");
    for (std::uint32_t i = 0; i < count; ++i) channel->send(bj::value(i * 10));
    std::lock_guard lock(sink->mutex);
    return static_cast<std::uint64_t>(sink->messages.size());
  });
  auto a = call(d, "stream_parts", json::parse(R"({"count":4,"onChunk":"ch-1"})"), sink);
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->value, bj::value(4u));
  EXPECT_EQ(sink->messages, (std::vector<std::string>{"ch-1#0=0", "ch-1#1=10", "ch-1#2=20", "ch-1#3=30"}));

  a = call(d, "stream_parts", json::parse(R"({"count":1,"onChunk":"no spaces"})"), sink);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(error_text(*a),
            "invalid args `onChunk` for command `stream_parts`: invalid channel \"no spaces\": expected 1 to 64 "
            "letters, digits, `-` or `_`");
}

TEST_F(DispatcherTest, ReadingAnUndeclaredKeyIsAFaultNotASilentRead) {
  d.add("sloppy", [](CommandCall& c) -> bj::value { return bj::string(c.arg<std::string>("b")); });
  auto a = call(d, "sloppy", json::parse(R"({"a":"x","b":"y"})"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(error_text(*a), "command sloppy reads the undeclared argument b");
}

TEST_F(DispatcherTest, RegistrationTakesOnlyTableNamesAndEachOnce) {
  auto body = [](CommandCall&) -> bj::value { return nullptr; };
  EXPECT_THROW(d.add("not_in_the_table", body), std::logic_error);
  EXPECT_THROW(d.add("Slow", body), std::logic_error);
  EXPECT_THROW(d.add("get_providers", body), std::logic_error);  // registered in SetUp
  d.add("slow", body);
  for (const auto& decl : d.registered())
    if (decl.name == "set_proxy_route") {
      EXPECT_EQ(decl.keys, (std::vector<std::string>{"appType", "providerId", "timeout", "enabled"}));
      EXPECT_EQ(decl.kind, CommandKind::Sync);
    }
}

TEST_F(DispatcherTest, ADeferredCallDroppedUnansweredIsStillAnsweredOnce) {
  d.add_deferred("forgetful", [](std::shared_ptr<CommandCall>) {});
  auto a = call(d, "forgetful", bj::value(bj::object()));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
}

TEST(CommandTable, HasTheFixedShape) {
  auto table = command_table();
  EXPECT_EQ(table.size(), 380u);
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (const auto& entry : table) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    if (entry.kind == CommandKind::Sync) ++sync;
    bool camel_name = entry.name == "queryProviderUsage" || entry.name == "testUsageScript";
    EXPECT_EQ(entry.name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos, camel_name) << entry.name;
    for (auto key : entry.key_list()) {
      EXPECT_EQ(key.find('_'), std::string_view::npos) << entry.name << " " << key;
      EXPECT_TRUE(key[0] >= 'a' && key[0] <= 'z') << entry.name << " " << key;
    }
  }
  EXPECT_EQ(sync, 44u);
  ASSERT_NE(find_command_entry("switch_provider"), nullptr);
  EXPECT_EQ(find_command_entry("switch_provider")->key_list(), (std::vector<std::string_view>{"app", "id"}));
  EXPECT_EQ(find_command_entry("Switch_provider"), nullptr);
}

TEST(CommandRegistration, EveryRegisteredCommandMatchesTheTable) {
  App app(build_app_context(), std::filesystem::temp_directory_path(), AppOptions{.async_threads = 1, .blocking_threads = 1});
  commands::register_all(app);
  auto registered = app.dispatcher().registered();
  ASSERT_FALSE(registered.empty());
  for (const auto& decl : registered) {
    const CommandEntry* entry = find_command_entry(decl.name);
    ASSERT_NE(entry, nullptr) << decl.name << " is not in the command table";
    std::vector<std::string> table_keys;
    for (auto k : entry->key_list()) table_keys.emplace_back(k);
    EXPECT_EQ(decl.keys, table_keys) << decl.name;
    EXPECT_EQ(decl.kind, entry->kind) << decl.name;
  }
}

TEST(AppCommands, CancelDownloadOnlyWhileDownloading) {
  App app(build_app_context(), std::filesystem::temp_directory_path(), AppOptions{.async_threads = 1, .blocking_threads = 1});
  app.register_own_commands(app.dispatcher());
  auto& state = desktop_download_state();
  state = 0;
  EXPECT_EQ(call(app.dispatcher(), "vellmar_desktop_cancel_download", bj::value(bj::object()))->value, bj::value(false));
  state = 1;
  EXPECT_EQ(call(app.dispatcher(), "vellmar_desktop_cancel_download", bj::value(bj::object()))->value, bj::value(true));
  EXPECT_EQ(state.load(), 2);
  EXPECT_EQ(call(app.dispatcher(), "vellmar_desktop_cancel_download", bj::value(bj::object()))->value, bj::value(false));
  state = 0;
}

}  // namespace
}  // namespace vellmar::app

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/coroutine_command.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::app {
using commands::add_coroutine_command;

namespace {

TEST(CoroutineCommands, AwaitingBodiesAnswerValuesAndErrors) {
  runtime::Runtime rt(2, 1);
  Dispatcher d(&rt, test_commands);
  add_coroutine_command(d, rt, "waits", [](std::shared_ptr<CommandCall> call) -> boost::asio::awaitable<bj::value> {
                          auto n = call->arg<std::uint32_t>("n");
                          boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
                          timer.expires_after(std::chrono::milliseconds(1));
                          co_await timer.async_wait(boost::asio::use_awaitable);
                          if (n == 0) throw AppError::message("zero");
                          co_return bj::value(n * 2);
                        });
  auto a = call(d, "waits", json::parse(R"({"n":21})"));
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->value, bj::value(42u));
  a = call(d, "waits", json::parse(R"({"n":0})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(error_text(*a), AppError::message("zero").display());
  a = call(d, "waits", json::parse(R"({})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(error_text(*a), "invalid args `n` for command `waits`: command waits missing required key n");
}

}  // namespace
}  // namespace vellmar::app
