#include "tools/pi/pi_mcp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "support/config_dir_override.h"
#include "database/dao/mcp.h"
#include "database/database.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/pi/pi_config.h"
#include "support/helpers.h"

namespace vellmar::mcp {
using namespace vellmar::tools;
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

// The error of `fn`, which must fail with an AppError of `kind`.
std::string pi_error_of(AppError::Kind kind, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    EXPECT_EQ(AppError::kind_name(e.kind()), std::string(AppError::kind_name(kind))) << e.display();
    return e.text();
  }
  ADD_FAILURE() << "no error";
  return {};
}

class PiMcpTest : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv env{"PI_CODING_AGENT_DIR", nullptr};
  sfs::path dir = home / ".pi/agent";
  sfs::path path = dir / "mcp.json";

  void SetUp() override { sfs::create_directories(dir); }
  void put(std::string_view text) { write_file(path, text); }
  std::string entry(std::string_view id) { return json::to_compact(json::parse(read_file(path)).at("mcpServers").at(id)); }
  void upsert(std::string_view id, std::string_view definition) {
    json::value s = J(definition);
    write_pi_mcp_entry(path, id, PiMcpMode::Upsert, &s);
  }
};

TEST_F(PiMcpTest, AgentDirectoryAndPath) {
  EXPECT_EQ(get_pi_mcp_path(), path);
  {
    ScopedEnv custom("PI_CODING_AGENT_DIR", (home / "elsewhere").c_str());
    EXPECT_EQ(tools::get_pi_agent_dir(), home / "elsewhere");
    EXPECT_EQ(get_pi_mcp_path(), std::nullopt);  // not a directory: Pi is not installed
  }
  {
    ScopedEnv relative("PI_CODING_AGENT_DIR", "rel/agent");
    EXPECT_EQ(pi_error_of(AppError::Kind::InvalidInput, [] { get_pi_mcp_path(); }),
              "PI_CODING_AGENT_DIR must resolve to an absolute directory: rel/agent");
  }
  testing::set_config_dir_override(model::AppType::Pi, (home / "over").string());
  EXPECT_EQ(tools::get_pi_agent_dir(), home / "over");
  testing::set_config_dir_override(model::AppType::Pi, std::nullopt);
  sfs::remove_all(dir);
  EXPECT_EQ(get_pi_mcp_path(), std::nullopt);
}

TEST_F(PiMcpTest, ReadErrorsLeaveTheFileUnchanged) {
  EXPECT_EQ(read_pi_mcp_config(path), J(R"({"mcpServers": {}})"));
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "Invalid Pi MCP JSON"},
      {"{nope", "Invalid Pi MCP JSON"},
      {"[1]", "Invalid Pi mcpServers object"},
      {R"({"mcpServers": []})", "Invalid Pi mcpServers object"},
  };
  json::value definition = J(R"({"command": "x"})");
  for (auto [text, message] : cases) {
    SCOPED_TRACE(text);
    put(text);
    EXPECT_EQ(pi_error_of(AppError::Kind::Config, [&] { read_pi_mcp_config(path); }), message);
    for (PiMcpMode mode : {PiMcpMode::Upsert, PiMcpMode::Disable, PiMcpMode::Remove}) {
      EXPECT_EQ(pi_error_of(AppError::Kind::Config, [&] { write_pi_mcp_entry(path, "s", mode, &definition); }), message);
    }
    EXPECT_EQ(read_file(path), text);
  }
}

TEST_F(PiMcpTest, UpsertOwnsOnlyItsKeys) {
  // A missing file is created with only the entry.
  upsert("h", R"({"type": "http", "url": "u", "headers": {"A": "b"}})");
  EXPECT_EQ(read_file(path),
            "{\n  \"mcpServers\": {\n    \"h\": {\n      \"type\": \"http\",\n      \"url\": \"u\",\n"
            "      \"headers\": {\n        \"A\": \"b\"\n      },\n      \"enabled\": true\n    }\n  }\n}");

  // An existing entry keeps the user's keys; the definition's seed keys are not taken again.
  put(R"({"theme": "x", "mcpServers": {"srv": {"command": "old", "timeout": 30, "enabled": false}, "z": {}}})");
  upsert("srv", R"({"type": "stdio", "command": "new", "timeout": 5})");
  EXPECT_EQ(entry("srv"), R"({"enabled":true,"timeout":30,"type":"stdio","command":"new"})");
  EXPECT_EQ(json::parse(read_file(path)).at("theme"), json::value("x"));
  EXPECT_EQ(entry("z"), "{}");

  // A new entry takes the seed keys first, then the owned keys in the definition's order; a stdio definition without
  // "type" is written without it.
  upsert("fresh", R"({"description": "d", "command": "new", "timeout": 5, "other": 1, "args": ["a"]})");
  EXPECT_EQ(entry("fresh"), R"({"timeout":5,"description":"d","command":"new","args":["a"],"enabled":true})");

  // Replaced in place among the other servers.
  EXPECT_EQ(json::to_compact(json::parse(read_file(path)).at("mcpServers")).find("\"srv\""), 1u);

  put(R"({"mcpServers": {"bad": "text"}})");
  EXPECT_EQ(pi_error_of(AppError::Kind::Config, [&] { upsert("bad", R"({"command": "x"})"); }), "Invalid Pi MCP entry");
  EXPECT_EQ(read_file(path), R"({"mcpServers": {"bad": "text"}})");
}

TEST_F(PiMcpTest, UpsertRefusals) {
  const std::string before = R"({"mcpServers": {"my-srv": {"command": "x"}}})";
  put(before);
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"my_srv", R"({"command": "x"})", "Pi 把只差 - 和 _ 的服务器名视为同一个：my_srv 与已有的 my-srv 冲突"},
      {"a.b", R"({"command": "x"})", "Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：a.b"},
      {"", R"({"command": "x"})", "Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -："},
      {"s", R"({"type": "sse", "url": "u"})", "Pi 不支持 SSE 连接方式的 MCP 服务器，请改用 HTTP（streamable HTTP）"},
  };
  for (auto [id, definition, message] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(pi_error_of(AppError::Kind::McpValidation, [&] { upsert(id, definition); }), message);
    EXPECT_EQ(read_file(path), before);
  }
  // The definition check of every writer comes first.
  EXPECT_EQ(pi_error_of(AppError::Kind::McpValidation, [&] { upsert("s", R"({"type": "http"})"); }).empty(), false);
  EXPECT_EQ(pi_error_of(AppError::Kind::McpValidation,
                     [&] { write_pi_mcp_entry(path, "s", PiMcpMode::Upsert, nullptr); }).empty(), false);
  EXPECT_EQ(read_file(path), before);
  // The same name again is an update, not a collision.
  upsert("my-srv", R"({"command": "y"})");
  EXPECT_EQ(entry("my-srv"), R"({"command":"y","enabled":true})");
}

TEST_F(PiMcpTest, DisableAndRemove) {
  // Nothing to do: the file is not written (not even created).
  write_pi_mcp_entry(path, "s", PiMcpMode::Disable, nullptr);
  write_pi_mcp_entry(path, "s", PiMcpMode::Remove, nullptr);
  EXPECT_FALSE(sfs::exists(path));
  const std::string odd = R"({"mcpServers": {"s": 5}, "k": 1})";
  put(odd);
  write_pi_mcp_entry(path, "s", PiMcpMode::Disable, nullptr);
  EXPECT_EQ(read_file(path), odd);

  put(R"({"k": 1, "mcpServers": {"a": {"command": "x"}, "s": {"command": "y", "enabled": true, "note": 1}, "c": {}}})");
  write_pi_mcp_entry(path, "s", PiMcpMode::Disable, nullptr);
  EXPECT_EQ(entry("s"), R"({"command":"y","enabled":false,"note":1})");
  write_pi_mcp_entry(path, "a", PiMcpMode::Remove, nullptr);
  // The last server takes the removed one's place.
  EXPECT_EQ(json::to_compact(json::parse(read_file(path))),
            R"({"k":1,"mcpServers":{"c":{},"s":{"command":"y","enabled":false,"note":1}}})");
}

TEST_F(PiMcpTest, SyncAndDeleteCleanup) {
  json::value definition = J(R"({"command": "npx"})");
  sync_pi_mcp_server("s", &definition);
  EXPECT_EQ(entry("s"), R"({"command":"npx","enabled":true})");
  sync_pi_mcp_server("s", nullptr);
  EXPECT_EQ(entry("s"), R"({"command":"npx","enabled":false})");

  // The clean-up removes only a parked entry that still matches.
  const std::string kept[] = {
      R"({"mcpServers": {"s": {"command": "npx", "enabled": true}}})",
      R"({"mcpServers": {"s": {"command": "edited", "enabled": false}}})",
      R"({"mcpServers": {"s": {"command": "npx", "enabled": "false"}}})",
      R"({"other": 1})",
  };
  for (const std::string& text : kept) {
    SCOPED_TRACE(text);
    put(text);
    delete_pi_mcp_server("s", definition);
    EXPECT_EQ(read_file(path), text);
  }
  put(R"({"mcpServers": {"s": {"command": "npx", "type": "stdio", "enabled": false, "timeout": 3}}})");
  delete_pi_mcp_server("s", definition);
  EXPECT_EQ(json::to_compact(json::parse(read_file(path))), R"({"mcpServers":{}})");

  // Pi not installed: a valid server writes nothing, an invalid one still fails, a removal succeeds.
  sfs::remove_all(dir);
  sync_pi_mcp_server("s", &definition);
  sync_pi_mcp_server("s", nullptr);
  delete_pi_mcp_server("s", definition);
  EXPECT_EQ(pi_error_of(AppError::Kind::McpValidation, [&] { sync_pi_mcp_server("a.b", &definition); }),
            "Pi 的 MCP 服务器名只能包含字母、数字、_ 和 -：a.b");
  json::value sse = J(R"({"type": "sse", "url": "u"})");
  EXPECT_FALSE(pi_error_of(AppError::Kind::McpValidation, [&] { sync_pi_mcp_server("s", &sse); }).empty());
  EXPECT_FALSE(sfs::exists(dir));
}

TEST_F(PiMcpTest, ConcurrentSyncsLoseNoEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      json::value definition = J(R"({"command": "x"})");
      sync_pi_mcp_server("s" + std::to_string(i), &definition);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(json::parse(read_file(path)).at("mcpServers").as_object().size(), 8u);
}

class PiMcpChainTest : public PiMcpTest {
 protected:
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  void store(std::string_view id, bool pi, std::string_view definition = R"({"command": "x"})") {
    model::McpServer server;
    server.id_ = id;
    server.name_ = id;
    server.server_ = J(definition);
    server.apps_.pi_ = pi;
    database::McpServerTable(db).save_mcp_server(server);
  }
};

TEST_F(PiMcpChainTest, ContinuationFailureRestoresTheFile) {
  json::value definition = J(R"({"command": "npx"})");
  auto failing = [] { throw AppError::database("row write failed"); };

  EXPECT_EQ(pi_error_of(AppError::Kind::Database, [&] { pi_mcp_chain_step(db, "s", PiMcpMode::Upsert, &definition, failing); }),
            "row write failed");
  EXPECT_FALSE(sfs::exists(path));

  const std::string before = "{ \"mcpServers\": { \"s\": {\"command\": \"npx\", \"enabled\": true} } }";
  for (PiMcpMode mode : {PiMcpMode::Upsert, PiMcpMode::Disable, PiMcpMode::Remove}) {
    put(before);
    EXPECT_EQ(pi_error_of(AppError::Kind::Database, [&] { pi_mcp_chain_step(db, "s", mode, &definition, failing); }),
              "row write failed");
    EXPECT_EQ(read_file(path), before);
  }

  // Success keeps the edit and ran the continuation under the step.
  bool ran = false;
  pi_mcp_chain_step(db, "s", PiMcpMode::Disable, nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(entry("s"), R"({"command":"npx","enabled":false})");
}

TEST_F(PiMcpChainTest, StoredNamesAreCheckedBeforeAnyWrite) {
  store("my-srv", true);
  store("off_srv", false);
  json::value definition = J(R"({"command": "npx"})");
  bool ran = false;
  auto mark = [&] { ran = true; };
  EXPECT_EQ(pi_error_of(AppError::Kind::McpValidation, [&] { pi_mcp_chain_step(db, "my_srv", PiMcpMode::Upsert, &definition, mark); }),
            "Pi 把只差 - 和 _ 的服务器名视为同一个：my_srv 与已有的 my-srv 冲突");
  EXPECT_FALSE(ran);
  EXPECT_FALSE(sfs::exists(path));
  // A stored server not enabled for Pi does not count; disable and remove do not check.
  pi_mcp_chain_step(db, "off-srv", PiMcpMode::Upsert, &definition, mark);
  EXPECT_TRUE(ran);
  pi_mcp_chain_step(db, "my_srv", PiMcpMode::Remove, nullptr, [] {});

  // Pi not installed: the continuation runs alone, after the server's own checks.
  sfs::remove_all(dir);
  ran = false;
  pi_mcp_chain_step(db, "new", PiMcpMode::Upsert, &definition, mark);
  EXPECT_TRUE(ran);
  ran = false;
  EXPECT_FALSE(pi_error_of(AppError::Kind::McpValidation,
                        [&] { pi_mcp_chain_step(db, "a.b", PiMcpMode::Upsert, &definition, mark); }).empty());
  EXPECT_FALSE(ran);
  pi_mcp_chain_step("x", PiMcpMode::Remove, nullptr, mark);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(sfs::exists(dir));
}

TEST_F(PiMcpChainTest, FaultInTheContinuationRestoresAndTheLockRecovers) {
  json::value definition = J(R"({"command": "npx"})");
  EXPECT_THROW(pi_mcp_chain_step("s", PiMcpMode::Upsert, &definition, [] { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(sfs::exists(path));
  testing::LogCapture logs;
  pi_mcp_chain_step("s", PiMcpMode::Upsert, &definition, [] {});
  EXPECT_TRUE(logs.has_warning_containing("Recovered file operation lock after a panic"));
  EXPECT_EQ(entry("s"), R"({"command":"npx","enabled":true})");
}

TEST_F(PiMcpChainTest, Import) {
  store("same", false, R"({"type": "stdio", "command": "npx"})");
  store("differs", true, R"({"command": "mine"})");
  store("taken-name", true);
  put(R"({"mcpServers": {
      "a": {"type": "streamable-http", "url": "u"},
      "a_b": {"command": "x"},
      "a-b": {"command": "y"},
      "same": {"command": "npx", "enabled": true, "timeout": 9},
      "differs": {"command": "theirs"},
      "taken_name": {"command": "z"},
      "parked_name": {"command": "z", "enabled": false},
      "events": {"type": "sse", "url": "u"},
      "a.b": {"command": "x"}
    }})");
  const std::string before = read_file(path);
  EXPECT_EQ(pi_error_of(AppError::Kind::InvalidInput, [&] { import_pi_mcp_servers(db); }),
            "Imported 2 Pi MCP servers; skipped 'a_b': same Pi server name as 'a-b'; "
            "'a-b': same Pi server name as 'a_b'; 'differs': conflicts with an existing server; "
            "'taken_name': same Pi server name as an enabled server; 'events': not accepted by Pi; "
            "'a.b': not accepted by Pi. Native configurations were preserved.");
  EXPECT_EQ(read_file(path), before);

  auto servers = database::McpServerTable(db).get_all_mcp_servers().rows;
  EXPECT_EQ(servers.find("a")->server_, J(R"({"type": "http", "url": "u"})"));
  EXPECT_TRUE(servers.find("a")->apps_.pi_);
  EXPECT_FALSE(servers.find("a")->apps_.omp_);
  EXPECT_TRUE(servers.find("same")->apps_.pi_);
  EXPECT_EQ(servers.find("same")->server_, J(R"({"type": "stdio", "command": "npx"})"));
  EXPECT_FALSE(servers.find("parked_name")->apps_.pi_);
  EXPECT_EQ(servers.find("parked_name")->server_, J(R"({"command": "z", "type": "stdio"})"));
  EXPECT_EQ(servers.find("differs")->server_, J(R"({"command": "mine"})"));

  // A matching entry parked in Pi turns the stored flag off without creating anything.
  put(R"({"mcpServers": {"same": {"command": "npx", "enabled": false}}})");
  EXPECT_EQ(import_pi_mcp_servers(db), 0u);
  EXPECT_FALSE(database::McpServerTable(db).get_all_mcp_servers().rows.find("same")->apps_.pi_);
  // No file imports nothing; an empty one is not JSON.
  sfs::remove(path);
  EXPECT_EQ(import_pi_mcp_servers(db), 0u);
  put("");
  EXPECT_EQ(pi_error_of(AppError::Kind::Config, [&] { import_pi_mcp_servers(db); }), "Invalid Pi MCP JSON");
}

}  // namespace
}  // namespace vellmar::mcp
