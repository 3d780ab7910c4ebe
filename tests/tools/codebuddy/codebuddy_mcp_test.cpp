#include "tools/codebuddy/codebuddy_mcp.h"
#include "tools/mcp_spec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "database/dao/mcp.h"
#include "settings/tool_dirs.h"
#include "support/mcp_fixture.h"

namespace vellmar::mcp::test {
using namespace vellmar::tools;
namespace {

class CodebuddyMcp : public McpFileTest {
 protected:
  sfs::path default_file = home / ".codebuddy" / ".mcp.json";
  json::value stdio = json::parse(R"({"command":"npx","args":["-y","srv"]})");
  json::value http = json::parse(R"({"type":"http","url":"https://h/mcp"})");

  static std::string compact(const sfs::path& p) { return json::to_compact(json::parse(read_file(p))); }
};

TEST_F(CodebuddyMcp, WriteCreatesTheDefaultFileOrEditsTheCandidateThatExists) {
  sync_codebuddy_mcp_server("a", &stdio);
  EXPECT_EQ(compact(default_file), R"({"mcpServers":{"a":{"command":"npx","args":["-y","srv"],"type":"stdio"}}})");

  // Only the home directory's ".codebuddy.json": that file is edited, its text outside the change kept.
  sfs::remove_all(home / ".codebuddy");
  const sfs::path home_file = home / ".codebuddy.json";
  write_file(home_file, "{\n    \"theme\" : \"dark\",\n    \"mcpServers\": {}\n}\n");
  sync_codebuddy_mcp_server("b", &http);
  EXPECT_FALSE(sfs::exists(default_file));
  const std::string text = read_file(home_file);
  EXPECT_EQ(text.rfind("{\n    \"theme\" : \"dark\",\n", 0), 0u) << text;
  EXPECT_EQ(compact(home_file), R"({"theme":"dark","mcpServers":{"b":{"type":"http","url":"https://h/mcp"}}})");
}

TEST_F(CodebuddyMcp, RewriteKeepsCodebuddyKeysReplacesConnectionKeysAndClearsDisabledIds) {
  write_file(default_file,
             "\xEF\xBB\xBF\xEF\xBB\xBF{\"disabledMcpServers\":[\"a\",\"x\",\"a\",3],\"mcpServers\":{\"a\":{\"disabled\":true,"
             "\"type\":\"remote\",\"url\":\"old\",\"headers\":{\"H\":\"1\"},\"description\":\"d\",\"timeout\":9}},"
             "\"other\":{}}");
  sync_codebuddy_mcp_server("a", &http);
  const std::string text = read_file(default_file);
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  // The document keeps the members that stay where the text had them; new members follow.
  EXPECT_EQ(compact(default_file),
            R"({"disabledMcpServers":["x",3],"mcpServers":{"a":{"disabled":true,"type":"http","url":"https://h/mcp","description":"d","timeout":9}},"other":{}})");

  // Removal leaves the disabled list alone.
  write_file(default_file, R"({"disabledMcpServers":["a"],"mcpServers":{"a":{"command":"c"},"b":{"command":"d"},"c":{"command":"e"}}})");
  sync_codebuddy_mcp_server("a", nullptr);
  EXPECT_EQ(compact(default_file), R"({"disabledMcpServers":["a"],"mcpServers":{"b":{"command":"d"},"c":{"command":"e"}}})");
}

TEST_F(CodebuddyMcp, NoChangeWritesNothing) {
  // Removals of what is not there.
  sync_codebuddy_mcp_server("a", nullptr);
  EXPECT_FALSE(sfs::exists(default_file));
  const std::string text = "{ \"mcpServers\": { \"a\": { \"type\": \"http\", \"url\": \"https://h/mcp\" } } }";
  write_file(default_file, text);
  const ino_t before = inode_of(default_file);
  sync_codebuddy_mcp_server("zzz", nullptr);
  // The same values again.
  sync_codebuddy_mcp_server("a", &http);
  EXPECT_EQ(inode_of(default_file), before);
  EXPECT_EQ(read_file(default_file), text);

  // A blank file is a file: writing fills it, removing from it leaves it.
  write_file(default_file, "  \n");
  sync_codebuddy_mcp_server("a", nullptr);
  EXPECT_EQ(read_file(default_file), "  \n");
  sync_codebuddy_mcp_server("a", &http);
  EXPECT_EQ(compact(default_file), R"({"mcpServers":{"a":{"type":"http","url":"https://h/mcp"}}})");
}

TEST_F(CodebuddyMcp, BadFilesAndDefinitionsFailWithTheirTextsAndChangeNothing) {
  const std::string path = path_display(default_file);
  json::value bad_definition = json::parse(R"({"type":"http"})");
  struct Case {
    const char* name;
    std::string text;
    SpecRef definition;
    std::string expected;
  };
  const Case cases[] = {
      {"comments", "{ // mine\n \"mcpServers\": {} }", &stdio,
       "配置错误: CodeBuddy MCP file " + path + " is not plain JSON (comments or trailing commas); ZQ Varnel will not rewrite it"},
      {"trailing comma on removal", R"({"mcpServers":{"a":{"command":"c"},}})", nullptr,
       "配置错误: CodeBuddy MCP file " + path + " is not plain JSON (comments or trailing commas); ZQ Varnel will not rewrite it"},
      {"root not an object", "[]", &stdio,
       "配置错误: Invalid CodeBuddy MCP configuration (mcpServers must be an object): " + path},
      {"mcpServers an array", R"({"mcpServers":[]})", nullptr,
       "配置错误: Invalid CodeBuddy MCP configuration (mcpServers must be an object): " + path},
      {"entry not an object", R"({"mcpServers":{"a":1}})", &stdio, "配置错误: Invalid CodeBuddy MCP entry"},
      // The definition is checked before the file is read.
      {"definition rejected", "{ // not read\n}", &bad_definition, "MCP 校验失败: http 类型的 MCP 服务器缺少 url 字段"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(default_file, c.text);
    EXPECT_EQ(error_of([&] { apply_codebuddy_mcp_change(default_file, "a", c.definition); }), c.expected);
    EXPECT_EQ(read_file(default_file), c.text);
  }
  write_file(default_file, "\xff{}");
  EXPECT_EQ(error_of([&] { sync_codebuddy_mcp_server("a", &stdio); }).rfind("IO 错误: " + path, 0), 0u);
}

TEST_F(CodebuddyMcp, FailedRowUpdatePutsTheFileBack) {
  const std::string text = "{\n  \"mcpServers\": {\n    \"a\": {\"command\": \"npx\", \"args\": [\"-y\", \"srv\"]}\n  }\n}\n";
  write_file(default_file, text);
  auto a = make_server("a", R"({"command":"npx","args":["-y","srv"]})");
  a.apps_.codebuddy_ = true;
  database::McpServerTable(db).save_mcp_server(a);
  fail_mcp_writes("UPDATE");
  EXPECT_NE(error_of([&] { toggle_codebuddy_mcp_with_sync(db, "a", nullptr, false); }).find("mcp row write refused"),
            std::string::npos);
  EXPECT_EQ(read_file(default_file), text);
  EXPECT_TRUE(stored("a")->apps_.codebuddy_);

  // A file that did not exist before is removed again.
  sfs::remove(default_file);
  EXPECT_NE(error_of([&] { toggle_codebuddy_mcp_with_sync(db, "a", &a.server_, true); }).find("mcp row write refused"),
            std::string::npos);
  EXPECT_FALSE(sfs::exists(default_file));

  sql("DROP TRIGGER fail_UPDATE");
  auto updated = toggle_codebuddy_mcp_with_sync(db, "a", nullptr, false);
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated->apps_.codebuddy_);
}

TEST_F(CodebuddyMcp, ChainStepsWriteThenRunTheRest) {
  bool ran = false;
  save_mcp_server_with_codebuddy_sync("a", &stdio, [&] {
    ran = true;
    EXPECT_TRUE(json::parse(read_file(default_file)).at("mcpServers").get_object().contains("a"));
  });
  EXPECT_TRUE(ran);
  EXPECT_THROW(delete_mcp_server_with_codebuddy_sync("a", [] { throw AppError::database("later step failed"); }),
               AppError);
  EXPECT_TRUE(json::parse(read_file(default_file)).at("mcpServers").get_object().contains("a"));
  delete_mcp_server_with_codebuddy_sync("a", nullptr);
  EXPECT_EQ(compact(default_file), R"({"mcpServers":{}})");
}

TEST_F(CodebuddyMcp, PoisonedLockRefusesEveryLaterStep) {
  UnrecoverableLock lock;
  // An ordinary failure is a result: the lock stays usable.
  EXPECT_THROW(codebuddy_mcp_chain_step_under(lock, "a", &stdio, [] { throw AppError::database("no"); }), AppError);
  EXPECT_FALSE(lock.poisoned());
  EXPECT_FALSE(sfs::exists(default_file));

  // An unexpected fault: the file is restored and the lock is left poisoned.
  EXPECT_THROW(codebuddy_mcp_chain_step_under(lock, "a", &stdio, [] { throw std::runtime_error("fault"); }),
               std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  EXPECT_FALSE(sfs::exists(default_file));

  bool ran = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(error_of([&] { codebuddy_mcp_chain_step_under(lock, "a", &stdio, [&] { ran = true; }); }),
              "poisoned lock: another task failed inside");
  }
  EXPECT_FALSE(ran);
  EXPECT_FALSE(sfs::exists(default_file));
}

// CodeBuddy's own lock stays poisoned for the rest of the process, so this runs in a child process.
TEST(CodebuddyMcpLockDeathTest, OwnLockPoisonedByAFaultRefusesLaterWrites) {
  EXPECT_EXIT(
      {
        vellmar::testing::TempHome home;
        vellmar::testing::ScopedEnv no_dir("CODEBUDDY_CONFIG_DIR", nullptr);
        json::value definition = json::parse(R"({"command":"c"})");
        try {
          codebuddy_mcp_chain_step("a", &definition, [] { throw std::runtime_error("fault"); });
        } catch (const std::runtime_error&) {
        }
        const bool restored = !sfs::exists(home / ".codebuddy" / ".mcp.json");
        const std::string sync_error = error_of([&] { sync_codebuddy_mcp_server("a", &definition); });
        const std::string step_error = error_of([&] { save_mcp_server_with_codebuddy_sync("a", &definition, nullptr); });
        const bool refused = sync_error == "poisoned lock: another task failed inside" && step_error == sync_error;
        std::_Exit(restored && refused && codebuddy_mcp_lock().poisoned() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(CodebuddyMcp, NormalisationSpellsTheProgramsTypes) {
  struct Case {
    const char* entry;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"type":"STREAMABLE_HTTP","url":"u"})", R"({"type":"http","url":"u"})"},
      {R"({"type":"streamableHttp","url":"u"})", R"({"type":"http","url":"u"})"},
      {R"({"type":"Local","command":"c"})", R"({"type":"Local","command":"c"})"},
      {R"({"url":"u"})", R"({"url":"u","type":"http"})"},
      {R"({"command":"c","url":"u"})", R"({"command":"c","url":"u","type":"stdio"})"},
      {R"({"type":5,"url":"u"})", R"({"type":"http","url":"u"})"},
      {R"({"note":1})", R"({"note":1})"},
      {R"([1])", R"([1])"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::to_compact(normalize_codebuddy_mcp_entry(json::parse(c.entry))), c.expected) << c.entry;
  EXPECT_EQ(json::to_compact(canonical_codebuddy_mcp_spec(json::parse(R"({"description":"d","url":"u","disabled":true})"))),
            R"({"url":"u","type":"http"})");
}

TEST_F(CodebuddyMcp, ImportReadsCommentedFilesAndSkipsWhatItCannotTake) {
  auto clash = make_server("clash", R"({"command":"theirs"})");
  auto same = make_server("same", R"({"args":["x"],"command":"c","type":"stdio"})");
  database::McpServerTable(db).save_mcp_server(clash);
  database::McpServerTable(db).save_mcp_server(same);
  sql("INSERT INTO mcp_servers (id, name, server_config, tags) VALUES ('broken', 'B', '{', '[]')");
  write_file(default_file, R"(// CodeBuddy
{
  "disabledMcpServers": ["off", "same"],
  "mcpServers": {
    "web": {"type": "Streamable_HTTP", "url": "https://h", "description": "kept"},
    "off": {"url": "https://o"},
    "same": {"command": "c", "args": ["x"], "disabled": false},
    "clash": {"command": "mine"},
    "broken": {"command": "b"},
    "bad": {"type": "ws"},
  },
})");
  EXPECT_EQ(error_of([&] { import_codebuddy_mcp_servers(db); }),
            "无效输入: Imported 2 CodeBuddy MCP servers; skipped 'clash': conflicts with an existing server; 'broken': "
            "stored server is unreadable; 'bad': invalid transport configuration. Native configurations were "
            "preserved.");
  EXPECT_EQ(json::to_compact(stored("web")->server_), R"({"type":"http","url":"https://h","description":"kept"})");
  EXPECT_TRUE(stored("web")->apps_.codebuddy_);
  EXPECT_FALSE(stored("off")->apps_.codebuddy_);
  EXPECT_EQ(json::to_compact(stored("off")->server_), R"({"url":"https://o","type":"http"})");
  EXPECT_EQ(stored("same")->server_, same.server_);
  EXPECT_FALSE(stored("same")->apps_.codebuddy_);
  EXPECT_EQ(stored("clash"), clash);

  write_file(default_file, "[]");
  EXPECT_EQ(error_of([&] { import_codebuddy_mcp_servers(db); }),
            "配置错误: Invalid CodeBuddy MCP configuration (mcpServers must be an object): " + path_display(default_file));
  write_file(default_file, "{");
  EXPECT_EQ(error_of([&] { import_codebuddy_mcp_servers(db); }),
            "配置错误: Invalid CodeBuddy MCP JSON: " + path_display(default_file));
  sfs::remove(default_file);
  EXPECT_EQ(import_codebuddy_mcp_servers(db), 0u);
}

TEST(JsonArrays, RemoveStringTakesEveryEqualStringOnly) {
  json::array a = json::parse(R"(["a",1,"b","a",["a"],"A"])").as_array();
  remove_string_from_json_array(a, "a");
  EXPECT_EQ(json::to_compact(a), R"([1,"b",["a"],"A"])");
}

}  // namespace
}  // namespace vellmar::mcp::test
