#include "tools/opencode/opencode_mcp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/legacy_config.h"
#include "core/error.h"
#include "core/json.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "tools/opencode/opencode_config.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class OpenCodeMcp : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path dir = home.path() / ".config" / "opencode";
  sfs::path json_path = dir / "opencode.json";
  sfs::path jsonc_path = dir / "opencode.jsonc";

  void sync(std::string_view id, std::string_view definition) { sync_server_to_opencode(id, json::parse(definition)); }
};

TEST_F(OpenCodeMcp, EntriesFollowTheTransport) {
  struct Case {
    const char* definition;
    const char* entry;
  } cases[] = {
      {R"({"type":"stdio","command":"npx","args":["-y",1,null],"env":{"K":"v"},"cwd":"/w","timeout":3})",
       R"({"type":"local","command":["npx","-y",1,null],"environment":{"K":"v"},"enabled":true})"},
      {R"({"args":["a"],"env":{}})", R"({"type":"local","command":["","a"],"enabled":true})"},
      {R"({"command":5})", R"({"type":"local","command":[""],"enabled":true})"},
      {R"({"type":"sse","url":"https://s","headers":{"A":"b"}})",
       R"({"type":"remote","url":"https://s","headers":{"A":"b"},"enabled":true})"},
      {R"({"url":"https://h","headers":{}})", R"({"type":"remote","url":"https://h","enabled":true})"},
      {R"({"type":"http"})", R"({"type":"remote","enabled":true})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::to_compact(build_opencode_mcp_entry(json::parse(c.definition))), c.entry) << c.definition;
}

TEST_F(OpenCodeMcp, NothingHappensWithoutTheDirectory) {
  sync("s", R"({"command":"x"})");
  remove_server_from_opencode("s");
  EXPECT_FALSE(sfs::exists(dir));
  EXPECT_FALSE(opencode_config_present());
}

TEST_F(OpenCodeMcp, AMissingFileIsCreatedFromTheDefaultDocument) {
  sfs::create_directories(dir);
  EXPECT_EQ(tools::get_opencode_config_path(), json_path);
  remove_server_from_opencode("s");  // nothing to remove: nothing written
  EXPECT_FALSE(sfs::exists(json_path));

  sync("s", R"({"command":"run","args":["a"]})");
  EXPECT_EQ(static_cast<unsigned>(sfs::status(json_path).permissions()) & 0777u, 0600u);
  EXPECT_EQ(read_file(json_path),
            "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"mcp\": {\n    \"s\": {\n"
            "      \"type\": \"local\",\n      \"command\": [\n        \"run\",\n        \"a\"\n      ],\n"
            "      \"enabled\": true\n    }\n  }\n}\n");
  EXPECT_EQ(json::to_compact(read_opencode_config()),
            R"({"$schema":"https://opencode.ai/config.json","mcp":{"s":{"type":"local","command":["run","a"],"enabled":true}}})");
}

TEST_F(OpenCodeMcp, CommentsAndUntouchedMembersSurviveWritesAndRemovals) {
  const std::string original =
      "// OpenCode settings\n"
      "{\n"
      "  \"model\": \"x/y\", // chosen model\n"
      "  /* servers */\n"
      "  \"mcp\": {\n"
      "    \"keep\": { \"type\": \"remote\", \"url\": \"https://k\" }, // mine\n"
      "    \"s\": { \"type\": \"local\", \"command\": [\"old\"] },\n"
      "  },\n"
      "  provider: {},\n"
      "}\n";
  write_file(jsonc_path, original);
  write_file(json_path, "{}");  // the .jsonc file wins
  sync("s", R"({"command":"new"})");
  std::string written = read_file(jsonc_path);
  EXPECT_EQ(read_file(json_path), "{}");
  EXPECT_EQ(written.substr(0, written.find("\"s\":")),
            original.substr(0, original.find("\"s\":")));  // everything before the entry, byte for byte
  EXPECT_NE(written.find("  provider: {},\n}\n"), std::string::npos) << written;
  json::value root = read_opencode_config();
  EXPECT_EQ(json::to_compact(root.at("mcp").at("s")), R"({"type":"local","command":["new"],"enabled":true})");

  // Writing the same entry again leaves the file alone.
  sync("s", R"({"command":"new"})");
  EXPECT_EQ(read_file(jsonc_path), written);

  // Removing an absent id writes nothing; removing the entry puts back the text around it.
  remove_server_from_opencode("absent");
  EXPECT_EQ(read_file(jsonc_path), written);
  remove_server_from_opencode("s");
  std::string removed = read_file(jsonc_path);
  EXPECT_NE(removed.find("\"keep\": { \"type\": \"remote\", \"url\": \"https://k\" }, // mine\n"), std::string::npos)
      << removed;
  EXPECT_NE(removed.find("// OpenCode settings\n{\n  \"model\": \"x/y\", // chosen model\n  /* servers */\n"),
            std::string::npos);
  EXPECT_EQ(json::to_compact(read_opencode_mcp_object()), R"({"keep":{"type":"remote","url":"https://k"}})");
}

TEST_F(OpenCodeMcp, NewLinesFollowTheFileLineBreaks) {
  write_file(json_path, "{\r\n  // c\r\n  \"a\": 1\r\n}\r\n");
  sync("s", R"({"url":"https://u"})");
  std::string text = read_file(json_path);
  EXPECT_EQ(text.rfind("{\r\n  // c\r\n  \"a\": 1,\r\n  \"mcp\": {\r\n", 0), 0u) << text;
  EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
  for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) EXPECT_EQ(text[i - 1], '\r');
}

TEST_F(OpenCodeMcp, AnMcpValueThatIsNotAnObjectIsNeverReplaced) {
  const std::string original = "{\n  \"mcp\": \"bad\",\n  \"other\": 1\n}\n";
  write_file(json_path, original);
  remove_server_from_opencode("s");
  EXPECT_EQ(read_file(json_path), original);
  EXPECT_TRUE(read_opencode_mcp_object().empty());

  EXPECT_EQ(error_display([&] { sync("s", R"({"url":"https://u"})"); }),
            "配置错误: OpenCode config 'mcp' must be an object: " + json_path.string());
  EXPECT_EQ(read_file(json_path), original);

  // A null "mcp" holds nothing: it becomes the object of servers.
  write_file(json_path, "{\"mcp\": null, \"other\": 1}");
  sync("s", R"({"url":"https://u"})");
  EXPECT_EQ(json::to_compact(read_opencode_config()),
            R"({"mcp":{"s":{"type":"remote","url":"https://u","enabled":true}},"other":1})");
}

TEST_F(OpenCodeMcp, ErrorsLeaveTheFileAsItWas) {
  struct Case {
    const char* content;
    const char* definition;
    const char* error_start;
  } cases[] = {
      {"{}", "[1]", "MCP 校验失败: MCP spec must be a JSON object"},
      {"{}", R"({"type":"ws"})", "MCP 校验失败: Unknown MCP type: ws"},
      {"{ \"a\": ", R"({"command":"x"})", "配置错误: Invalid OpenCode config "},
      {"[1]", R"({"command":"x"})", "配置错误: Invalid OpenCode config "},
      {"{\"a\": \"\xff\"}", R"({"command":"x"})", "配置错误: Invalid UTF-8 in OpenCode config "},
  };
  for (const Case& c : cases) {
    write_file(json_path, c.content);
    std::string text = error_display([&] { sync("s", c.definition); });
    EXPECT_EQ(text.rfind(c.error_start, 0), 0u) << text;
    if (std::string_view(c.error_start).find("config") != std::string_view::npos) {
      EXPECT_EQ(error_display([&] { remove_server_from_opencode("s"); }), text);
      model::MultiAppConfig config;
      EXPECT_EQ(error_display([&] { import_mcp_from_opencode(config); }), text);
    }
    EXPECT_EQ(read_file(json_path), c.content);
  }
}

TEST_F(OpenCodeMcp, AFileChangedSinceItWasReadIsNotOverwritten) {
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> after;
  } cases[] = {
      {std::string("{}"), std::string("{\"x\": 1}")},
      {std::string("{}"), std::nullopt},
      {std::nullopt, std::string("{}")},
  };
  for (const Case& c : cases) {
    sfs::remove(json_path);
    if (c.before) write_file(json_path, *c.before);
    tools::OpenCodeConfigDocument doc = tools::opencode_read_config(json_path);
    json::value root = doc.document.current;
    root.as_object()["mcp"] = json::object();
    ASSERT_TRUE(formats::jsonc_set_value(doc.document, root));
    sfs::remove(json_path);
    if (c.after) write_file(json_path, *c.after);
    EXPECT_EQ(error_display([&] { tools::opencode_write_config(doc); }),
              "配置错误: OpenCode config changed on disk. Please reload and try again: " + json_path.string());
    EXPECT_EQ(sfs::exists(json_path), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(read_file(json_path), *c.after);
    }
  }
}

TEST_F(OpenCodeMcp, ImportConvertsEntriesAndSkipsBadOnes) {
  write_file(jsonc_path,
             "{ // servers\n  \"mcp\": {\n"
             "    \"r\": {\"type\": \"remote\", \"url\": \"https://r\", \"headers\": {}, \"enabled\": false},\n"
             "    \"l\": {\"command\": [\"npx\", \"-y\", \"pkg\"], \"environment\": {\"K\": \"v\"}},\n"
             "    \"one\": {\"type\": \"local\", \"command\": [\"solo\"]},\n"
             "    \"ws\": {\"type\": \"websocket\"},\n"
             "    \"num\": 5,\n"
             "    \"nocmd\": {\"type\": \"local\", \"command\": [7]},\n"
             "    \"known\": {\"type\": \"local\", \"command\": [\"k\"]},\n"
             "  }\n}\n");
  model::MultiAppConfig config;
  model::McpServer known;
  known.id_ = known.name_ = "known";
  known.server_ = json::parse(R"({"command":"stored"})");
  known.apps_.opencode_ = true;
  config.mcp_.servers_.emplace();
  config.mcp_.servers_->emplace("known", known);

  LogCapture logs;
  EXPECT_EQ(import_mcp_from_opencode(config), 3u);
  const auto& servers = *config.mcp_.servers_;
  auto spec_of = [&](const char* id) { return json::to_compact(servers.at(id).server_); };
  EXPECT_EQ(spec_of("r"), R"({"type":"http","url":"https://r"})");
  EXPECT_EQ(spec_of("l"), R"({"type":"stdio","command":"npx","args":["-y","pkg"],"env":{"K":"v"}})");
  EXPECT_EQ(spec_of("one"), R"({"type":"stdio","command":"solo"})");
  EXPECT_TRUE(servers.at("r").apps_.opencode_);  // "enabled" is ignored
  EXPECT_EQ(spec_of("known"), R"({"command":"stored"})");
  EXPECT_EQ(servers.size(), 4u);
  EXPECT_TRUE(logs.has_warning_containing(
      "Skip invalid OpenCode MCP server 'ws': MCP 校验失败: Unknown OpenCode MCP type: websocket"));
  EXPECT_TRUE(logs.has_warning_containing(
      "Skip invalid OpenCode MCP server 'num': MCP 校验失败: OpenCode MCP spec must be a JSON object"));
  EXPECT_TRUE(logs.has_warning_containing("Skip invalid MCP server 'nocmd' after conversion: "));
  EXPECT_TRUE(logs.has_warning_containing("Import completed with 3 failures: [\"ws: "));
}

}  // namespace
