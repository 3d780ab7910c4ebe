#include "database/dao/mcp.h"

#include <gtest/gtest.h>

#include "dao_fixture.h"

namespace vellmar::database::dbtest {
namespace {

model::McpServer make_server(std::string id, std::string name) {
  model::McpServer s;
  s.id_ = std::move(id);
  s.name_ = std::move(name);
  s.server_ = json::parse(R"({"type":"stdio","command":"run","args":["-x"]})");
  return s;
}

TEST(McpServerRecord, MinimalObjectReadsAndWritesFourKeys) {
  auto s = model::from_text<model::McpServer>(R"({"id":"a","name":"A","server":{},"apps":{"claude-desktop":true},"tags":[]})");
  EXPECT_EQ(model::to_text(s),
            R"({"id":"a","name":"A","server":{},"apps":{"mcode":false,"kimi":false,"dsh":false,"workbuddy":false,)"
            R"("agy":false,"copilot":false,"codebuddy":false,"zcode":false,"claude":false,"codex":false,"gemini":false,)"
            R"("grokbuild":false,"opencode":false,"hermes":false,"pi":false,"omp":false}})");
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"id":"a","name":"A","server":{}})", "missing field `apps`"},
      {R"({"id":"a","name":"A","server":{},"apps":{},"tags":null})", "invalid type: null, expected a sequence"},
      {R"({"owner":"o","name":"n","branch":"b"})", "missing field `enabled`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      if (std::string_view(c.json).find("owner") != std::string_view::npos)
        model::from_value<model::SkillRepo>(json::parse(c.json));
      else
        model::from_value<model::McpServer>(json::parse(c.json));
      FAIL();
    } catch (const model::DecodeError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // Array forms: every field but the trailing defaulted ones must be given.
  auto from_array = model::from_value<model::McpServer>(json::parse(R"(["a","A",null,{},null,null,null])"));
  EXPECT_TRUE(from_array.tags_.empty());
  EXPECT_TRUE(from_array.server_.is_null());
  for (auto [json_text, message] : {std::pair{R"(["a","A",{},{},null,null])",
                                              "invalid length 6, expected struct McpServer with 8 elements"},
                                    std::pair{R"(["github.com","o","n","main"])",
                                              "invalid length 4, expected struct SkillRepo with 5 elements"}}) {
    try {
      if (std::string_view(json_text).find("github") != std::string_view::npos)
        model::from_value<model::SkillRepo>(json::parse(json_text));
      else
        model::from_value<model::McpServer>(json::parse(json_text));
      FAIL() << json_text;
    } catch (const model::DecodeError& e) {
      EXPECT_EQ(e.message(), message);
    }
  }
  auto repo = model::from_text<model::SkillRepo>(R"({"owner":"o","name":"n","branch":"b","enabled":true})");
  EXPECT_EQ(model::to_text(repo), R"({"host":"github.com","owner":"o","name":"n","branch":"b","enabled":true})");
}

class McpTable : public DaoTest {};

TEST_F(McpTable, ListsByNameThenIdAndSetsUnreadableRowsAside) {
  EXPECT_TRUE(database::McpServerTable(db).get_all_mcp_servers().rows.empty());
  database::McpServerTable(db).save_mcp_server(make_server("b", "Same"));
  database::McpServerTable(db).save_mcp_server(make_server("a", "Same"));
  database::McpServerTable(db).save_mcp_server(make_server("c", "Alpha"));
  sql("INSERT INTO mcp_servers (id, name, server_config, tags) VALUES ('bad1', 'B1', '{', '[]'),"
      " ('bad2', 'B2', '{}', '[1]')");
  auto loaded = database::McpServerTable(db).get_all_mcp_servers();
  EXPECT_EQ(ids(loaded.rows), (std::vector<std::string>{"c", "a", "b"}));
  ASSERT_EQ(loaded.unreadable.size(), 2u);
  EXPECT_EQ(loaded.unreadable[0].id_, "bad1");
  EXPECT_EQ(loaded.unreadable[0].name_, "B1");
  EXPECT_EQ(loaded.unreadable[0].error_.rfind("MCP 服务器 bad1 的 server_config 无法解析，已保持原样未改动: ", 0), 0u);
  EXPECT_NE(loaded.unreadable[1].error_.find(" 的 tags "), std::string::npos);
  EXPECT_EQ(database::McpServerTable(db).get_unreadable_mcp_server("bad2")->id_, "bad2");
  EXPECT_FALSE(database::McpServerTable(db).get_unreadable_mcp_server("a"));
  EXPECT_FALSE(database::McpServerTable(db).get_unreadable_mcp_server("none"));
  EXPECT_EQ(text("SELECT server_config FROM mcp_servers WHERE id = 'bad1'"), "{");

  sql("UPDATE mcp_servers SET enabled_codex = 'yes' WHERE id = 'c'");  // not an integer
  EXPECT_THROW(database::McpServerTable(db).get_all_mcp_servers(), AppError);
}

TEST_F(McpTable, SavesReplaceEveryColumn) {
  model::McpServer s = make_server("a", "A");
  s.description_ = "d";
  s.tags_ = {"x", "y"};
  s.apps_.claude_ = s.apps_.pi_ = s.apps_.omp_ = true;
  database::McpServerTable(db).save_mcp_server(s);
  EXPECT_EQ(look_up(database::McpServerTable(db).get_all_mcp_servers(), "a"), s);

  model::McpServer bare = make_server("a", "A2");
  database::McpServerTable(db).save_mcp_server(bare);
  EXPECT_EQ(rows("SELECT quote(description) || '|' || quote(homepage) || '|' || tags || '|' || enabled_claude || "
                 "enabled_pi FROM mcp_servers"),
            std::vector<std::string>{"NULL|NULL|[]|00"});
  database::McpServerTable(db).delete_mcp_server("a");
  database::McpServerTable(db).delete_mcp_server("a");
  EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_servers"), 0);
}

TEST_F(McpTable, PerApplicationFlags) {
  model::McpServer s = make_server("a", "A");
  s.apps_.codex_ = true;
  database::McpServerTable(db).save_mcp_server(s);
  EXPECT_EQ(database::McpServerTable(db).get_mcp_server_ids_for_app(AppType::Codex), std::vector<std::string>{"a"});
  EXPECT_TRUE(database::McpServerTable(db).get_mcp_server_ids_for_app(AppType::ClaudeDesktop).empty());
  EXPECT_TRUE(database::McpServerTable(db).get_mcp_server_ids_for_app(AppType::OpenClaw).empty());

  auto updated = database::McpServerTable(db).set_mcp_server_app_enabled("a", AppType::Kimi, true);
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->apps_.kimi_);
  EXPECT_EQ(database::McpServerTable(db).get_mcp_server_ids_for_app(AppType::Kimi), std::vector<std::string>{"a"});
  EXPECT_EQ(database::McpServerTable(db).set_mcp_server_app_enabled("a", AppType::ClaudeDesktop, true), updated);
  EXPECT_FALSE(database::McpServerTable(db).set_mcp_server_app_enabled("none", AppType::Kimi, true));

  // A row that cannot be decoded fails the change, and the flag stays as it was.
  sql("UPDATE mcp_servers SET server_config = 'nope' WHERE id = 'a'");
  EXPECT_THROW(database::McpServerTable(db).set_mcp_server_app_enabled("a", AppType::Gemini, true), AppError);
  EXPECT_EQ(count("SELECT enabled_gemini FROM mcp_servers WHERE id = 'a'"), 0);
}

}  // namespace
}  // namespace vellmar::database::dbtest
