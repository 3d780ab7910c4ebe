// The MCP commands through the dispatcher, with a real database and real files in a temporary home: their
// registrations, argument errors and answers, and the switch locks of toggles and resyncs.
#include "commands/mcp_commands.h"
#include "commands/mcp_connectivity_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include <fmt/format.h>

#include "app/app.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "app/context.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/dao/rows.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "mode/switch_lock.h"
#include "model/mcp_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vellmar::commands {
namespace {

namespace bj = boost::json;
namespace sfs = std::filesystem;
using model::AppType;

struct Answer {
  bool ok = false;
  bj::value value;
  std::string text() const { return value.is_string() ? std::string(value.get_string()) : json::to_compact(value); }
};

class McpCommandsTest : public ::testing::Test {
 protected:
  testing::ScopedEnv no_kimi_home{"KIMI_CODE_HOME", nullptr};
  testing::ScopedEnv no_pi_dir{"PI_CODING_AGENT_DIR", nullptr};
  testing::ScopedEnv no_hermes_home{"HERMES_HOME", nullptr};
  testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  app::App application{app::build_app_context(), paths::get_app_config_dir(),
                       app::AppOptions{.async_threads = 2, .blocking_threads = 1}};
  const sfs::path kimi = home / ".kimi-code/mcp.json";

  void SetUp() override {
    application.manage(std::make_shared<commands::AppState>(db));
    register_mcp_commands(application);
    register_mcp_connectivity_commands(application);
  }

  Answer call(std::string name, bj::value args = bj::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    commands::Invocation inv{.command = std::move(name),
                        .payload = std::move(args),
                        .responder = commands::Responder([promise](bool ok, bj::value v) {
                          promise->set_value({ok, std::move(v)});
                        })};
    EXPECT_TRUE(application.dispatcher().dispatch(std::move(inv)));
    return future.get();
  }

  std::optional<model::McpServer> stored(std::string_view id) {
    auto all = database::McpServerTable(db).get_all_mcp_servers();
    if (const auto* s = all.rows.find(id)) return *s;
    return std::nullopt;
  }
};

bj::value server_json(std::string_view id, std::string_view name, std::string_view apps) {
  return json::parse(fmt::format(R"({{"id":"{}","name":"{}","server":{{"command":"npx"}},"apps":{}}})", id, name, apps));
}

TEST_F(McpCommandsTest, EveryCommandIsRegisteredAsTheTableSays) {
  const auto registered = application.dispatcher().registered();
  EXPECT_EQ(registered.size(), 9u);  // the seven MCP server commands and the two connectivity checks
  for (const auto& decl : registered) {
    const commands::CommandEntry* entry = commands::find_command_entry(decl.name);
    ASSERT_NE(entry, nullptr) << decl.name;
    std::vector<std::string> keys;
    for (auto k : entry->key_list()) keys.emplace_back(k);
    EXPECT_EQ(decl.keys, keys) << decl.name;
    EXPECT_EQ(decl.kind, entry->kind) << decl.name;
  }
}

TEST_F(McpCommandsTest, UpsertListAndDelete) {
  Answer a = call("upsert_mcp_server", {{"server", server_json("b-id", "zeta", R"({"kimi":true})")}});
  ASSERT_TRUE(a.ok) << a.text();
  EXPECT_TRUE(a.value.is_null());
  ASSERT_TRUE(call("upsert_mcp_server", {{"server", server_json("a-id", "alpha", "{}")}}).ok);
  EXPECT_TRUE(sfs::exists(kimi));
  EXPECT_TRUE(stored("b-id")->apps_.kimi_);

  // The map in stored order: by name.
  Answer list = call("get_mcp_servers");
  ASSERT_TRUE(list.ok);
  std::vector<std::string> ids;
  for (const auto& member : list.value.as_object()) ids.emplace_back(member.key());
  EXPECT_EQ(ids, (std::vector<std::string>{"a-id", "b-id"}));
  EXPECT_EQ(list.value.at("b-id").at("apps").at("kimi"), bj::value(true));
  EXPECT_EQ(list.value.at("b-id").at("server"), json::parse(R"({"command":"npx"})"));

  Answer unreadable = call("get_unreadable_mcp_servers");
  ASSERT_TRUE(unreadable.ok);
  EXPECT_EQ(unreadable.value, bj::value(bj::array()));

  EXPECT_EQ(call("delete_mcp_server", {{"id", "nobody"}}).value, bj::value(false));
  EXPECT_EQ(call("delete_mcp_server", {{"id", "b-id"}}).value, bj::value(true));
  EXPECT_FALSE(stored("b-id"));
}

TEST_F(McpCommandsTest, UnreadableRowsAreListedRefusedAndDeletable) {
  {
    auto conn = db.lock_conn();
    database::exec(conn, "INSERT INTO mcp_servers (id, name, server_config) VALUES ('bad', 'Bad', 'not json')");
  }
  Answer list = call("get_unreadable_mcp_servers");
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.as_array().size(), 1u);
  const bj::object& row = list.value.as_array()[0].as_object();
  std::vector<std::string> keys;
  for (const auto& m : row) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "error"}));
  EXPECT_EQ(row.at("name"), bj::value("Bad"));

  Answer upsert = call("upsert_mcp_server", {{"server", server_json("bad", "Bad", "{}")}});
  EXPECT_FALSE(upsert.ok);
  EXPECT_EQ(upsert.text(), "数据库错误: " + std::string(row.at("error").as_string()));
  Answer toggle = call("toggle_mcp_app", {{"serverId", "bad"}, {"app", "kimi"}, {"enabled", true}});
  EXPECT_EQ(toggle.text(), upsert.text());
  EXPECT_EQ(call("delete_mcp_server", {{"id", "bad"}}).value, bj::value(true));
  EXPECT_EQ(call("get_unreadable_mcp_servers").value, bj::value(bj::array()));
}

TEST_F(McpCommandsTest, ArgumentErrors) {
  struct Case {
    std::string command;
    bj::value args;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"upsert_mcp_server", bj::object(), "invalid args `server` for command `upsert_mcp_server`: "},
      {"upsert_mcp_server", {{"server", {{"id", "x"}}}}, "invalid args `server` for command `upsert_mcp_server`: "},
      {"delete_mcp_server", {{"id", 5}}, "invalid args `id` for command `delete_mcp_server`: "},
      {"toggle_mcp_app", {{"serverId", "x"}, {"app", "kimi"}}, "invalid args `enabled` for command `toggle_mcp_app`: "},
      {"resync_mcp_to_apps", {{"apps", "codex"}}, "invalid args `apps` for command `resync_mcp_to_apps`: "},
  };
  for (const Case& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.text().rfind(c.starts, 0), 0u) << a.text();
  }
  EXPECT_TRUE(database::McpServerTable(db).get_all_mcp_servers().rows.empty());
}

TEST_F(McpCommandsTest, ToggleParsesTheApplicationAndHoldsItsSwitchLock) {
  ASSERT_TRUE(call("upsert_mcp_server", {{"server", server_json("fs", "fs", "{}")}}).ok);

  Answer bad = call("toggle_mcp_app", {{"serverId", "fs"}, {"app", "no-such-app"}, {"enabled", true}});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(stored("fs")->apps_.kimi_);

  // Case-insensitive, and it waits for the application's switch lock.
  auto guard = mode::SwitchLock::acquire("kimi");
  auto pending = std::async(std::launch::async, [&] {
    return call("toggle_mcp_app", {{"serverId", "fs"}, {"app", "KIMI"}, {"enabled", true}});
  });
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(stored("fs")->apps_.kimi_);
  guard.unlock();
  Answer a = pending.get();
  ASSERT_TRUE(a.ok) << a.text();
  EXPECT_TRUE(a.value.is_null());
  EXPECT_TRUE(stored("fs")->apps_.kimi_);
  EXPECT_TRUE(sfs::exists(kimi));
}

TEST_F(McpCommandsTest, ResyncAnswersOneResultPerApplication) {
  Answer all = call("resync_mcp_to_apps");
  ASSERT_TRUE(all.ok) << all.text();
  std::vector<std::string> apps;
  for (const auto& r : all.value.as_array()) {
    apps.emplace_back(r.at("app").as_string());
    EXPECT_EQ(r.at("ok"), bj::value(true));
  }
  EXPECT_EQ(apps, (std::vector<std::string>{"claude", "codex", "gemini", "grokbuild", "opencode", "hermes", "pi",
                                            "mcode", "kimi", "dsh", "agy", "omp", "copilot", "workbuddy",
                                            "codebuddy", "zcode"}));

  Answer two = call("resync_mcp_to_apps", {{"apps", {"codex", "codex", "claude"}}});
  ASSERT_TRUE(two.ok);
  EXPECT_EQ(json::to_compact(two.value), R"([{"app":"codex","ok":true},{"app":"claude","ok":true}])");

  EXPECT_EQ(call("resync_mcp_to_apps", {{"apps", nullptr}}).value.as_array().size(), 16u);

  Answer openclaw = call("resync_mcp_to_apps", {{"apps", {"kimi", "openclaw"}}});
  EXPECT_FALSE(openclaw.ok);
  EXPECT_EQ(openclaw.text(), "openclaw 不支持由 ZQ Varnel 管理 MCP");
  EXPECT_FALSE(call("resync_mcp_to_apps", {{"apps", {"nonsense"}}}).ok);
}

TEST_F(McpCommandsTest, ResyncReportsAFailedApplicationInsideItsAnswer) {
  ASSERT_TRUE(call("upsert_mcp_server", {{"server", server_json("fs", "fs", R"({"kimi":true})")}}).ok);
  testing::write_file(kimi, "not json");
  Answer a = call("resync_mcp_to_apps", {{"apps", {"kimi", "pi"}}});
  ASSERT_TRUE(a.ok) << a.text();
  const bj::array& results = a.value.as_array();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].at("ok"), bj::value(false));
  EXPECT_EQ(std::string(results[0].at("error").as_string()).rfind("部分 MCP 服务器同步到 kimi 失败: fs: ", 0), 0u);
  EXPECT_EQ(json::to_compact(results[1]), R"({"app":"pi","ok":true})");
}

TEST_F(McpCommandsTest, ImportAnswersTheNumberOfNewServersAndToggleTakesAnyCase) {
  testing::write_file(kimi, R"({"mcpServers": {"one": {"command": "uvx"}, "two": {"url": "https://mcp.example"}}})");
  Answer first = call("import_mcp_from_apps");
  ASSERT_TRUE(first.ok) << first.text();
  EXPECT_EQ(json::to_compact(first.value), "2");
  EXPECT_EQ(json::to_compact(call("import_mcp_from_apps").value), "0");

  sfs::create_directories(home / ".claude");
  Answer toggle = call("toggle_mcp_app", {{"serverId", "one"}, {"app", "Claude"}, {"enabled", true}});
  ASSERT_TRUE(toggle.ok) << toggle.text();
  EXPECT_TRUE(stored("one")->apps_.claude_);
  EXPECT_NE(testing::read_file(home / ".claude.json").find("\"one\""), std::string::npos);
}

TEST(McpCommandsWithoutState, AnswerAnError) {
  testing::TempHome home;
  app::App application{app::build_app_context(), paths::get_app_config_dir(),
                       app::AppOptions{.async_threads = 1, .blocking_threads = 1}};
  register_mcp_commands(application);
  std::promise<Answer> promise;
  auto future = promise.get_future();
  application.dispatcher().dispatch(commands::Invocation{
      .command = "get_mcp_servers",
      .responder = commands::Responder([&](bool ok, bj::value v) { promise.set_value({ok, std::move(v)}); })});
  Answer a = future.get();
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text().find("get_mcp_servers"), std::string::npos);
}

}  // namespace
}  // namespace vellmar::commands
