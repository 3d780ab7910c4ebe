#include "tools/gemini/gemini_mcp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "model/legacy_config.h"
#include "core/error.h"
#include "core/json.h"
#include "settings/tool_dirs.h"
#include "support/temp_home.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class GeminiMcp : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path file = home / ".gemini" / "settings.json";

  void make_dir() { sfs::create_directories(home / ".gemini"); }
  json::value file_json() { return json::parse(read_file(file)); }
};

TEST_F(GeminiMcp, EntryConversion) {
  struct Case {
    const char* definition;
    const char* entry;
  } cases[] = {
      // http: "httpUrl" in place of "url", no "type"; the default time-out is the tool one.
      {R"({"type":"http","url":"https://h","headers":{"A":"b"}})", R"({"httpUrl":"https://h","headers":{"A":"b"},"timeout":60000})"},
      {R"({"type":"sse","url":"https://s"})", R"({"url":"https://s","timeout":60000})"},
      {R"({"command":"node","args":["a"],"enabled":true,"name":"n"})", R"({"command":"node","args":["a"],"timeout":60000})"},
      {R"({"command":"x","startup_timeout_sec":30})", R"({"command":"x","timeout":60000})"},
      {R"({"command":"x","tool_timeout_sec":5,"startup_timeout_ms":20000})", R"({"command":"x","timeout":20000})"},
      {R"({"command":"x","startup_timeout_sec":"90","startup_timeout_ms":70000})", R"({"command":"x","timeout":70000})"},
      {R"({"command":"x","startup_timeout_sec":"90","tool_timeout_sec":1})", R"({"command":"x","timeout":10000})"},
      // The seconds win and the milliseconds key stays.
      {R"({"command":"x","startup_timeout_sec":100,"startup_timeout_ms":5})", R"({"command":"x","startup_timeout_ms":5,"timeout":100000})"},
      {R"({"command":"x","tool_timeout_sec":-4,"tool_timeout_ms":1.9})", R"({"command":"x","tool_timeout_ms":1.9,"timeout":10000})"},
      {R"({"command":"x","tool_timeout_sec":61.5})", R"({"command":"x","timeout":61500})"},
      {R"({"command":"x","timeout":5})", R"({"command":"x","timeout":60000})"},
      {R"({"server":{"type":"http","url":"u"},"name":"n"})", R"({"httpUrl":"u","timeout":60000})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::to_compact(gemini_entry_from_spec("id", json::parse(c.definition))), json::to_compact(json::parse(c.entry)))
        << c.definition;

  EXPECT_EQ(gemini_entry_to_spec(json::parse(R"({"httpUrl":"u","timeout":1})")),
            json::parse(R"({"url":"u","timeout":1,"type":"http"})"));
  EXPECT_EQ(gemini_entry_to_spec(json::parse(R"({"url":"u"})")), json::parse(R"({"url":"u","type":"sse"})"));
  EXPECT_EQ(gemini_entry_to_spec(json::parse(R"({"command":"c"})")), json::parse(R"({"command":"c","type":"stdio"})"));
  EXPECT_EQ(gemini_entry_to_spec(json::parse(R"({"x":1})")), json::parse(R"({"x":1})"));
  EXPECT_EQ(gemini_entry_to_spec(json::value("s")), json::value("s"));
}

TEST_F(GeminiMcp, WriteAndRemoveKeepOtherKeys) {
  sync_server_to_gemini("a", json::parse(R"({"command":"x"})"));
  EXPECT_FALSE(sfs::exists(file));  // Gemini CLI absent
  make_dir();
  sync_server_to_gemini("a", json::parse(R"({"type":"http","url":"https://h"})"));
  EXPECT_EQ(read_file(file), json::to_pretty(json::parse(R"({"mcpServers":{"a":{"httpUrl":"https://h","timeout":60000}}})")));

  write_file(file, R"({"theme":"x","mcpServers":{"a":{"httpUrl":"https://h","timeout":1}},"ui":{"k":1}})");
  sync_server_to_gemini("b", json::parse(R"({"command":"c"})"));
  // "a" went through both conversions: moved keys take the removed keys' places.
  EXPECT_EQ(read_file(file), json::to_pretty(json::parse(R"({"theme":"x","mcpServers":{
      "a":{"timeout":60000,"httpUrl":"https://h"},"b":{"command":"c","timeout":60000}},"ui":{"k":1}})")));
  remove_server_from_gemini("a");
  remove_server_from_gemini("missing");
  EXPECT_EQ(file_json(), json::parse(R"({"theme":"x","mcpServers":{"b":{"command":"c","timeout":60000}},"ui":{"k":1}})"));
}

TEST_F(GeminiMcp, BrokenFileBlocksWrites) {
  make_dir();
  struct Case {
    const char* content;
    const char* display;
  } cases[] = {
      {R"({"mcpServers":{"s":"str"}})", "MCP 校验失败: MCP 服务器 's' 不是对象"},
      {R"({"mcpServers":{"s":{"server":1}}})", "MCP 校验失败: MCP 服务器 's' server 字段不是对象"},
      {R"("text")", "配置错误: ~/.gemini/settings.json 根必须是对象"},
  };
  for (const Case& c : cases) {
    write_file(file, c.content);
    EXPECT_EQ(error_of([] { sync_server_to_gemini("n", json::parse(R"({"command":"c"})")); }).display(), c.display);
    EXPECT_EQ(read_file(file), c.content);
  }
  write_file(file, "{bad");
  EXPECT_EQ(error_of([] { remove_server_from_gemini("n"); }).kind(), AppError::Kind::Json);
  EXPECT_EQ(read_file(file), "{bad");
}

TEST_F(GeminiMcp, ImportConvertsBack) {
  model::MultiAppConfig target;
  EXPECT_EQ(import_mcp_from_gemini(target), 0u);
  make_dir();
  write_file(file, R"({"mcpServers":{"h":{"httpUrl":"https://h","timeout":5},"s":{"url":"https://s"},
                      "bad":{"type":"stdio"}}})");
  EXPECT_EQ(import_mcp_from_gemini(target), 2u);
  const auto& servers = *target.mcp_.servers_;
  EXPECT_EQ(servers.at("h").server_, json::parse(R"({"url":"https://h","timeout":5,"type":"http"})"));
  EXPECT_TRUE(servers.at("s").apps_.gemini_);
  EXPECT_FALSE(servers.at("s").apps_.claude_);
  EXPECT_FALSE(servers.contains("bad"));
  EXPECT_EQ(import_mcp_from_gemini(target), 0u);
}

}  // namespace
