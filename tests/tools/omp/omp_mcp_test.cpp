#include "tools/omp/omp_mcp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/database.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/helpers.h"

namespace vellmar::mcp {
using namespace vellmar::tools;
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

class OmpMcpTest : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv a{"PI_CONFIG_DIR", nullptr};
  ScopedEnv b{"OMP_PROFILE", nullptr};
  ScopedEnv c{"PI_PROFILE", nullptr};
  ScopedEnv d{"PI_CODING_AGENT_DIR", nullptr};
  sfs::path path = home / ".omp/agent/mcp.json";

  json::value file_json() { return json::parse(read_file(path)); }
  void put(std::string_view text) { write_file(path, text); }

  // The error of `fn`, which must fail with an AppError of `kind`.
  static std::string error_of(AppError::Kind kind, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const AppError& e) {
      EXPECT_EQ(AppError::kind_name(e.kind()), std::string(AppError::kind_name(kind))) << e.display();
      return e.text();
    }
    ADD_FAILURE() << "no error";
    return {};
  }
};

TEST_F(OmpMcpTest, PathFollowsTheAgentDirectory) {
  EXPECT_EQ(get_omp_mcp_path(), path);
  ScopedEnv profile("OMP_PROFILE", "work");
  EXPECT_EQ(get_omp_mcp_path(), home / ".omp/profiles/work/agent/mcp.json");
  ScopedEnv bad("OMP_PROFILE", "Bad");
  EXPECT_EQ(error_of(AppError::Kind::Config, [] { get_omp_mcp_path(); }), "Invalid Oh My Pi profile: Bad");
}

TEST_F(OmpMcpTest, ReadErrors) {
  EXPECT_EQ(omp_read_mcp_config(), json::value(json::object()));
  for (std::string_view bad : {"", "not json", "[1]", R"({"mcpServers": []})", R"({"mcpServers": null})"}) {
    SCOPED_TRACE(bad);
    put(bad);
    EXPECT_EQ(error_of(AppError::Kind::Config, [] { omp_read_mcp_config(); }), "omp.errors.invalidMcp");
  }
  put(R"({"theme": 1})");
  EXPECT_EQ(omp_read_mcp_config(), J(R"({"theme": 1})"));
  put(std::string(1048577, ' '));
  EXPECT_EQ(error_of(AppError::Kind::Config, [] { omp_read_mcp_config(); }), "omp.errors.fileTooLarge");
}

TEST_F(OmpMcpTest, EnableWritesNewEntriesInSpecForm) {
  put(R"({"theme": "x"})");
  json::value stdio = J(R"({"command": "npx", "args": ["x"], "timeout": 5})");
  write_omp_mcp_entry(path, "a", OmpMcpMode::Enable, &stdio);
  json::value http = J(R"({"type": "streamable-http", "url": "u"})");
  write_omp_mcp_entry(path, "b", OmpMcpMode::Enable, &http);

  std::string text = read_file(path);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text, json::to_pretty(file_json(), true));  // two-space pretty form
  EXPECT_EQ(json::to_compact(file_json()),
            R"({"theme":"x","mcpServers":{"a":{"timeout":5,"command":"npx","args":["x"],"type":"stdio","enabled":true},)"
            R"("b":{"type":"http","url":"u","enabled":true}}})");
  // A file the program creates is owner-only (its entries may carry secrets).
  sfs::remove(path);
  write_omp_mcp_entry(path, "a", OmpMcpMode::Enable, &stdio);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OmpMcpTest, EnableKeepsUserKeysAndWritesOnlyOnChange) {
  // Odd but valid formatting: an unchanged document keeps its bytes.
  const std::string original =
      "{\"mcpServers\":{\"s\":{\"enabled\":true,\"type\":\"stdio\",\"command\":\"old\",\"note\":\"mine\"}}}";
  put(original);
  json::value same = J(R"({"command": "old"})");
  write_omp_mcp_entry(path, "s", OmpMcpMode::Enable, &same);
  EXPECT_EQ(read_file(path), original);

  // The server's new definition replaces the owned keys when the entry still holds the previously stored one.
  json::value next = J(R"({"command": "new", "args": ["-y"], "timeout": 9})");
  write_omp_mcp_entry(path, "s", OmpMcpEdit{OmpMcpMode::Enable, &next, &same});
  EXPECT_EQ(json::to_compact(file_json().at("mcpServers").at("s")),
            R"({"enabled":true,"note":"mine","command":"new","args":["-y"],"type":"stdio"})");
}

TEST_F(OmpMcpTest, DisableParksAndEnableUnparks) {
  put(R"({"mcpServers": {}, "enabledServers": ["s", 3]})");
  json::value definition = J(R"({"url": "https://x"})");
  write_omp_mcp_entry(path, "s", OmpMcpMode::Disable, &definition);
  json::value doc = file_json();
  EXPECT_EQ(doc.at("mcpServers").at("s"), J(R"({"url": "https://x", "type": "http", "enabled": false})"));
  EXPECT_EQ(doc.at("disabledServers"), J(R"(["s"])"));
  EXPECT_EQ(doc.at("enabledServers"), J("[3]"));
  EXPECT_TRUE(omp_holds_disabled_entry("s", definition));
  EXPECT_FALSE(omp_holds_disabled_entry("s", J(R"({"url": "https://y"})")));

  write_omp_mcp_entry(path, "s", OmpMcpMode::Enable, &definition);
  doc = file_json();
  EXPECT_EQ(doc.at("mcpServers").at("s").at("enabled"), json::value(true));
  EXPECT_EQ(doc.at("disabledServers"), J("[]"));
  EXPECT_FALSE(omp_holds_disabled_entry("s", definition));

  // An absent "enabledServers" is not created by a disable.
  put(R"({"mcpServers": {}})");
  write_omp_mcp_entry(path, "s", OmpMcpMode::Disable, &definition);
  EXPECT_FALSE(file_json().as_object().contains("enabledServers"));
}

TEST_F(OmpMcpTest, RefusalsLeaveTheFileUntouched) {
  const std::string hand = R"({"mcpServers": {"s": {"command": "edited-by-hand", "enabled": true}}})";
  json::value definition = J(R"({"command": "ours"})");
  struct Case {
    std::string name;
    std::string file;
    OmpMcpEdit edit;
    AppError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"hand-edited entry on enable", hand, {OmpMcpMode::Enable, &definition},
       AppError::Kind::InvalidInput,
       "Oh My Pi MCP 's' conflicts with an independently configured server; native configuration preserved"},
      {"hand-edited entry on remove with definition", hand, {OmpMcpMode::Remove, &definition},
       AppError::Kind::InvalidInput, "Oh My Pi MCP 's' changed outside ZQ Varnel; native configuration preserved"},
      {"list that is not an array", R"({"disabledServers": "s"})", {OmpMcpMode::Remove},
       AppError::Kind::Config, "Oh My Pi MCP 'disabledServers' must be an array"},
      {"entry that is not an object", R"({"mcpServers": {"s": 1}})", {OmpMcpMode::Enable, &definition, &definition},
       AppError::Kind::InvalidInput,
       "Oh My Pi MCP 's' conflicts with an independently configured server; native configuration preserved"},
      {"invalid definition", R"({})", {OmpMcpMode::Enable, nullptr}, AppError::Kind::McpValidation,
       "MCP 服务器连接定义必须为 JSON 对象"},
      {"not JSON", "{", {OmpMcpMode::Remove}, AppError::Kind::Config, "omp.errors.invalidMcp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.file);
    EXPECT_EQ(error_of(c.kind, [&] { write_omp_mcp_entry(path, "s", c.edit); }), c.text);
    EXPECT_EQ(read_file(path), c.file);
  }
}

TEST_F(OmpMcpTest, Remove) {
  json::value definition = J(R"({"command": "ours"})");
  // Without a definition the entry goes whatever it holds; the name leaves both lists.
  put(R"({"mcpServers": {"s": {"command": "edited"}, "t": {}}, "disabledServers": ["s", "x"], "enabledServers": ["s"]})");
  write_omp_mcp_entry(path, "s", OmpMcpMode::Remove, nullptr);
  EXPECT_EQ(json::to_compact(file_json()),
            R"({"mcpServers":{"t":{}},"disabledServers":["x"],"enabledServers":[]})");

  // With a definition the entry goes while it still matches.
  put(R"({"mcpServers": {"s": {"type": "stdio", "command": "ours", "enabled": false, "extra": 1}}})");
  write_omp_mcp_entry(path, "s", OmpMcpMode::Remove, &definition);
  EXPECT_EQ(json::to_compact(file_json()), R"({"mcpServers":{}})");

  // A missing file is created holding the empty server map: adding "mcpServers" counts as a change.
  sfs::remove(path);
  sync_omp_mcp_server("s", nullptr);
  EXPECT_EQ(read_file(path), "{\n  \"mcpServers\": {}\n}\n");
}

TEST_F(OmpMcpTest, GuardedFileWrite) {
  put("{}");
  EXPECT_EQ(error_of(AppError::Kind::Conflict, [&] { write_omp_mcp_file_guarded(path, "{ }", "{\"a\":1}"); }),
            "omp.errors.externalChange");
  EXPECT_EQ(error_of(AppError::Kind::Conflict, [&] { write_omp_mcp_file_guarded(path, std::nullopt, "{}"); }),
            "omp.errors.externalChange");
  EXPECT_EQ(error_of(AppError::Kind::Config,
                     [&] { write_omp_mcp_file_guarded(path, "{}", std::string(1048577, ' ')); }),
            "omp.errors.fileTooLarge");
  EXPECT_EQ(read_file(path), "{}");
  write_omp_mcp_file_guarded(path, "{}", "{\"a\":1}");
  EXPECT_EQ(read_file(path), "{\"a\":1}");
  sfs::remove(path);
  write_omp_mcp_file_guarded(path, std::nullopt, "{}");
  EXPECT_EQ(read_file(path), "{}");
}

TEST_F(OmpMcpTest, ChainStepRestoresTheFileWhenTheContinuationFails) {
  json::value definition = J(R"({"command": "npx"})");
  auto failing = [] { throw AppError::database("row write failed"); };

  // A file that did not exist is deleted again.
  EXPECT_EQ(error_of(AppError::Kind::Database, [&] { omp_mcp_chain_step("s", OmpMcpMode::Enable, &definition, failing); }),
            "row write failed");
  EXPECT_FALSE(sfs::exists(path));

  // An existing file gets its bytes back.
  const std::string before = "{ \"mcpServers\": { \"t\": {\"url\": \"u\"} } }";
  put(before);
  EXPECT_EQ(error_of(AppError::Kind::Database, [&] { omp_mcp_chain_step("s", OmpMcpMode::Enable, &definition, failing); }),
            "row write failed");
  EXPECT_EQ(read_file(path), before);

  // A refused write ends the step before the continuation.
  put(R"({"mcpServers": {"s": {"command": "hand"}}})");
  bool ran = false;
  EXPECT_EQ(error_of(AppError::Kind::InvalidInput,
                     [&] { omp_mcp_chain_step("s", OmpMcpMode::Remove, &definition, [&] { ran = true; }); }),
            "Oh My Pi MCP 's' changed outside ZQ Varnel; native configuration preserved");
  EXPECT_FALSE(ran);

  // So does a path that cannot be resolved.
  {
    ScopedEnv bad("OMP_PROFILE", "CON");
    EXPECT_EQ(error_of(AppError::Kind::Config,
                       [&] { omp_mcp_chain_step("s", OmpMcpMode::Enable, &definition, [&] { ran = true; }); }),
              "Invalid Oh My Pi profile: CON");
    EXPECT_FALSE(ran);
  }

  // The value form gives the continuation's answer; the edit stays.
  put(before);
  int answer = omp_mcp_guarded_edit("s", OmpMcpEdit{OmpMcpMode::Disable, &definition}, [] { return 7; });
  EXPECT_EQ(answer, 7);
  EXPECT_EQ(file_json().at("mcpServers").at("s").at("enabled"), json::value(false));
}

TEST_F(OmpMcpTest, ConcurrentSyncsLoseNoEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      json::value definition = J(R"({"command": "x"})");
      sync_omp_mcp_server("s" + std::to_string(i), &definition);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(file_json().at("mcpServers").as_object().size(), 8u);
}

TEST_F(OmpMcpTest, DeleteCleanupRemovesOnlyAnUnchangedParkedEntry) {
  json::value definition = J(R"({"command": "npx"})");
  const std::string cases[] = {
      R"({"mcpServers": {"s": {"command": "npx", "enabled": true}}})",
      R"({"mcpServers": {"s": {"command": "changed", "enabled": false}}})",
      R"({"mcpServers": {"s": {"command": "npx", "enabled": "false"}}})",
      R"({"mcpServers": {}})",
  };
  for (const std::string& file : cases) {
    SCOPED_TRACE(file);
    put(file);
    delete_omp_mcp_server("s", definition);
    EXPECT_EQ(read_file(path), file);
  }
  put(R"({"mcpServers": {"s": {"command": "npx", "type": "stdio", "enabled": false}}, "disabledServers": ["s"]})");
  delete_omp_mcp_server("s", definition);
  EXPECT_EQ(json::to_compact(file_json()), R"({"mcpServers":{},"disabledServers":[]})");
}

TEST_F(OmpMcpTest, Import) {
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  model::McpServer stored;
  stored.id_ = "same";
  stored.name_ = "Same";
  stored.server_ = J(R"({"type": "stdio", "command": "npx"})");
  database::McpServerTable(db).save_mcp_server(stored);
  stored.id_ = "other";
  database::McpServerTable(db).save_mcp_server(stored);

  put(R"({"mcpServers": {
      "listed-off": {"command": "a", "enabled": true},
      "string-off-but-listed-on": {"command": "b", "enabled": "FALSE"},
      "zero": {"command": "c", "enabled": "0"},
      "events": {"type": "sse", "url": "https://e"},
      "same": {"command": "npx"},
      "other": {"command": "different"},
      "broken": {"type": "ws"}
    },
    "disabledServers": ["listed-off"], "enabledServers": ["string-off-but-listed-on"]})");
  EXPECT_EQ(error_of(AppError::Kind::InvalidInput, [&] { import_omp_mcp_servers(db); }),
            "Imported 4 Oh My Pi MCP servers; skipped 'other': conflicts with an existing server; "
            "'broken': invalid transport configuration. Native configurations were preserved.");

  auto servers = database::McpServerTable(db).get_all_mcp_servers();
  auto omp_flag = [&](std::string_view id) { return servers.rows.find(id)->apps_.omp_; };
  EXPECT_FALSE(omp_flag("listed-off"));
  EXPECT_TRUE(omp_flag("string-off-but-listed-on"));
  EXPECT_FALSE(omp_flag("zero"));
  EXPECT_TRUE(omp_flag("events"));
  EXPECT_TRUE(omp_flag("same"));
  EXPECT_EQ(servers.rows.find("events")->server_, J(R"({"type": "sse", "url": "https://e"})"));
  EXPECT_EQ(servers.rows.find("listed-off")->server_, J(R"({"command": "a", "type": "stdio"})"));
  EXPECT_EQ(servers.rows.find("same")->name_, "Same");
  EXPECT_EQ(servers.rows.find("other")->server_, stored.server_);

  // A clean file answers the count of new servers.
  put(R"({"mcpServers": {"fresh": {"url": "https://f"}}})");
  EXPECT_EQ(import_omp_mcp_servers(db), 1u);
}

}  // namespace
}  // namespace vellmar::mcp
