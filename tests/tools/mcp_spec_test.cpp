#include "tools/mcp_spec.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/json.h"

namespace vellmar::mcp {
using namespace vellmar::tools;
namespace {

TEST(McpSpec, ValidationMessages) {
  struct Case {
    const char* definition;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {R"({"command":"npx"})", nullptr},
      {R"({"type":5,"command":"npx"})", nullptr},
      {R"({"type":"sse","url":"ftp://x"})", nullptr},
      {R"({"type":"http","url":"u","extra":[1]})", nullptr},
      {"[]", "MCP 服务器连接定义必须为 JSON 对象"},
      {R"({"command":"  \t"})", "stdio 类型的 MCP 服务器缺少 command 字段"},
      {R"({"type":"stdio","url":"u"})", "stdio 类型的 MCP 服务器缺少 command 字段"},
      {R"({"type":"http","url":7})", "http 类型的 MCP 服务器缺少 url 字段"},
      {R"({"type":"sse"})", "sse 类型的 MCP 服务器缺少 url 字段"},
      {R"({"type":"HTTP","url":"u"})", "MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    try {
      validate_mcp_server_spec(json::parse(c.definition));
      EXPECT_EQ(c.error, nullptr);
    } catch (const AppError& e) {
      ASSERT_NE(c.error, nullptr) << e.display();
      EXPECT_EQ(e.kind(), AppError::Kind::McpValidation);
      EXPECT_EQ(e.display(), std::string("MCP 校验失败: ") + c.error);
    }
  }
}

TEST(McpSpec, EffectiveType) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"url":"u"})", "http"},         {"{}", "stdio"},
      {R"({"type":"stdio","url":"u"})", "http"}, {R"({"type":"odd"})", "odd"},
      {R"({"command":"c","url":"u"})", "stdio"}, {"null", "stdio"},
  };
  for (auto [definition, type] : cases) EXPECT_EQ(effective_mcp_server_type(json::parse(definition)), type) << definition;
}

TEST(McpSpec, ImportBaseHandsOutAStoredServerOnce) {
  database::LoadedRows<model::McpServer> loaded;
  model::McpServer s;
  s.id_ = "a";
  s.name_ = "A";
  loaded.rows.insert_or_assign("a", s);
  loaded.unreadable.push_back({"b", "B", "bad"});
  McpImportBase base = collect_unreadable_mcp_ids(std::move(loaded));
  EXPECT_TRUE(base.is_unreadable("b"));
  EXPECT_FALSE(base.is_unreadable("a"));
  auto first = take_stored_mcp_server(base, "a");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, s);
  EXPECT_FALSE(take_stored_mcp_server(base, "a"));
  EXPECT_FALSE(take_stored_mcp_server(base, "b"));
}

}  // namespace
}  // namespace vellmar::mcp
