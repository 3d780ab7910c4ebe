#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "core/json.h"
#include "mcp/mcp_spec.h"
#include "mcp/pi_mcp_entry.h"

namespace vellmar::mcp {
namespace {

TEST(McpSpec, Validation) {
  struct Case {
    const char* spec;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"[]", "MCP 服务器连接定义必须为 JSON 对象"},
      {R"({"command": "x"})", ""},
      {R"({"type": 3, "command": "x"})", ""},
      {R"({"command": "   "})", "stdio 类型的 MCP 服务器缺少 command 字段"},
      {R"({"type": "stdio", "url": "u"})", "stdio 类型的 MCP 服务器缺少 command 字段"},
      {R"({"type": "HTTP", "url": "u"})", "MCP 服务器 type 必须是 'stdio'、'http' 或 'sse'（或省略表示 stdio）"},
      {R"({"type": "http"})", "http 类型的 MCP 服务器缺少 url 字段"},
      {R"({"type": "sse", "url": 5})", "sse 类型的 MCP 服务器缺少 url 字段"},
      {R"({"type": "sse", "url": "ftp://x"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    try {
      validate_mcp_server_spec(json::parse(c.spec));
      EXPECT_EQ(c.error, "");
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::McpValidation);
      EXPECT_EQ(e.text(), c.error);
    }
  }
  EXPECT_EQ(effective_mcp_server_type(json::parse(R"({"url": "u"})")), "http");
  EXPECT_EQ(effective_mcp_server_type(json::parse(R"({"type": "stdio", "url": "u"})")), "http");
  EXPECT_EQ(effective_mcp_server_type(json::parse("{}")), "stdio");
}

TEST(PiMcpEntry, SameConfigurationComparesOwnedKeysOnly) {
  auto same = [](const char* a, const char* b) { return same_pi_mcp_config(json::parse(a), json::parse(b)); };
  EXPECT_TRUE(same(R"({"command": "x", "enabled": false, "timeout": 1})", R"({"type": "stdio", "command": "x"})"));
  EXPECT_TRUE(same(R"({"type": "streamable-http", "url": "u"})", R"({"url": "u"})"));
  EXPECT_TRUE(same(R"({"command": "x", "env": {"A": "1", "B": "2"}})", R"({"env": {"B": "2", "A": "1"}, "command": "x"})"));
  EXPECT_FALSE(same(R"({"command": "x", "args": ["a", "b"]})", R"({"command": "x", "args": ["b", "a"]})"));
  EXPECT_FALSE(same(R"({"command": "x", "env": {"N": 1}})", R"({"command": "x", "env": {"N": 1.0}})"));
  EXPECT_FALSE(same(R"({"type": "sse", "url": "u"})", R"({"url": "u"})"));
}

}  // namespace
}  // namespace vellmar::mcp
