#include "services/mcp/mcp_spec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vellmar;
using namespace vellmar::services::mcp;

std::string validation_error(std::string_view spec_json) {
  try {
    validate_mcp_server_spec(json::parse(spec_json));
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::McpValidation);
    return e.display();
  }
  return "";
}

TEST(McpSpec, ValidationChecksOnlyTheTransportsRequiredMember) {
  struct Case {
    const char* spec;
    const char* error;  // "" when valid
  } cases[] = {
      {"[]", "MCP 校验失败: MCP 服务器连接定义必须为 JSON 对象"},
      {R"({"command":"npx"})", ""},
      {R"({"type":7,"command":"npx"})", ""},
      {R"({"type":7,"url":"u"})", "MCP 校验失败: stdio 类型的 MCP 服务器缺少 command 字段"},
      {R"({"command":" \t "})", "MCP 校验失败: stdio 类型的 MCP 服务器缺少 command 字段"},
      {R"({"command":["npx"]})", "MCP 校验失败: stdio 类型的 MCP 服务器缺少 command 字段"},
      {R"({"type":"HTTP","url":"u"})", "MCP 校验失败: MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）"},
      {R"({"type":"http","url":""})", "MCP 校验失败: http 类型的 MCP 服务器缺少 url 字段"},
      {R"({"type":"http","url":"u","headers":3})", ""},
      {R"({"type":"sse"})", "MCP 校验失败: sse 类型的 MCP 服务器缺少 url 字段"},
      {R"({"type":"sse","url":"ftp://h"})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(validation_error(c.spec), c.error) << c.spec;
}

TEST(McpSpec, EffectiveTypePrefersANamedTypeThenTheMembersPresent) {
  struct Case {
    const char* spec;
    const char* type;
  } cases[] = {
      {R"({"url":"u"})", "http"},        {"{}", "stdio"},
      {R"({"type":"stdio","url":"u"})", "http"}, {R"({"type":"sse","command":"c"})", "sse"},
      {R"({"type":"weird"})", "weird"},  {R"({"command":"c","url":"u"})", "stdio"},
      {R"({"url":"  "})", "stdio"},      {"null", "stdio"},
  };
  for (const Case& c : cases) {
    json::value spec = json::parse(c.spec);
    EXPECT_EQ(effective_mcp_server_type(spec), c.type) << c.spec;
  }
}

TEST(McpSpec, ImportBaseSetsUnreadableRowsAsideAndHandsEachServerOutOnce) {
  database::LoadedRows<model::McpServer> loaded;
  for (const char* id : {"b", "a"}) {
    model::McpServer s;
    s.id_ = id;
    s.name_ = std::string("Name ") + id;
    loaded.rows.insert_or_assign(id, s);
  }
  loaded.unreadable.push_back({"x", "X", "bad json"});
  McpImportBase base = collect_unreadable_mcp_ids(std::move(loaded));
  EXPECT_EQ(base.unreadable_ids, std::vector<std::string>{"x"});
  EXPECT_TRUE(base.is_unreadable("x"));
  EXPECT_FALSE(base.is_unreadable("a"));
  ASSERT_EQ(base.servers.size(), 2u);
  EXPECT_EQ(base.servers[0].id_, "b");

  auto a = take_stored_mcp_server(base, "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name_, "Name a");
  EXPECT_FALSE(take_stored_mcp_server(base, "a"));
  EXPECT_FALSE(take_stored_mcp_server(base, "x"));
  EXPECT_EQ(import_skipped_error(2, "Tool", {"'x': one", "'y': two"}).display(),
            "无效输入: Imported 2 Tool MCP servers; skipped 'x': one; 'y': two. Native configurations were preserved.");
}

}  // namespace
