#include "tools/codex/codex_mcp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "model/legacy_config.h"
#include "core/error.h"
#include "core/json.h"
#include "formats/toml_edit.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

// The entry as the plain JSON view of its TOML (key order kept).
std::string entry_json(std::string_view definition) {
  return json::to_compact(formats::toml_to_json(build_toml_mcp_entry(json::parse(definition))));
}

// The rendered entry under [s].
std::string entry_toml(std::string_view definition) {
  formats::TomlDocument doc;
  doc.root().set("s", formats::TomlItem(build_toml_mcp_entry(json::parse(definition))));
  return doc.render();
}

class CodexMcp : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path file = home / ".codex" / "config.toml";

  void make_dir() { sfs::create_directories(home / ".codex"); }
  json::value file_json() { return formats::toml_to_json(formats::TomlDocument::parse(read_file(file)).root()); }
};

TEST_F(CodexMcp, EntryBuilder) {
  struct Case {
    const char* definition;
    const char* entry;
  } cases[] = {
      {R"({"command":"npx","args":["a",1,"b"],"env":{"K":"v","N":2},"cwd":" /w "})",
       R"({"command":"npx","args":["a","b"],"cwd":" /w ","env":{"K":"v"}})"},
      {R"({"type":"stdio","args":["x"],"cwd":"  "})", R"({"command":"","args":["x"]})"},
      {R"({"type":"http","url":"https://h","headers":{"A":"b"},"env_vars":["X"],"cwd":"/w","bearer_token_env_var":"T"})",
       R"({"url":"https://h","http_headers":{"A":"b"},"bearer_token_env_var":"T"})"},
      {R"({"command":"c","bearer_token_env_var":"T","oauth_resource":"r","startup_timeout_sec":30})",
       R"({"command":"c","startup_timeout_sec":30})"},
      {R"({"type":"sse"})", R"({"url":""})"},
      {R"({"type":"ws","url":"u","command":"c"})", R"({"url":"u","command":"c"})"},
      {R"({"command":"c","empty":[],"obj":{"a":1},"nul":null,"nested":[[1]],"mixed":[1,"a",true,2.5],"tbl":{"a":"b"}})",
       R"({"command":"c","mixed":[1,"a",true,2.5],"tbl":{"a":"b"}})"},
      {R"({"command":"c","big":18446744073709551615,"bigs":[18446744073709551615],"neg":-3,"f":0.5})",
       R"({"command":"c","big":1.8446744073709552E19,"neg":-3,"f":5E-1})"},
      {"[1]", R"({"command":""})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json::parse(entry_json(c.definition)), json::parse(c.entry)) << c.definition << " -> " << entry_json(c.definition);
  // env and headers are sub-tables with a header of their own; args an inline array.
  EXPECT_EQ(entry_toml(R"({"command":"c","args":["a"],"env":{"K":"v"}})"),
            "[s]\ncommand = \"c\"\nargs = [\"a\"]\n\n[s.env]\nK = \"v\"\n");
}

TEST_F(CodexMcp, WriteKeepsTheRestOfTheFile) {
  sync_server_to_codex("fs", json::parse(R"({"command":"npx"})"));
  EXPECT_FALSE(sfs::exists(file));  // Codex absent
  make_dir();
  sync_server_to_codex("fs", json::parse(R"({"command":"npx","args":["-y"],"timeout":5,"autoApprove":["x"]})"));
  EXPECT_EQ(file_json(), json::parse(R"({"mcp_servers":{"fs":{"command":"npx","args":["-y"]}}})"));

  const std::string head =
      "# my settings\nmodel = \"o3\"   # keep\n\n[profiles.fast]\nmodel = 'mini'\n\n"
      "[mcp_servers.old]\ncommand = \"old\"\nextra = 1\n\n[mcp_servers.keep]\ncommand = \"k\" # note\n";
  write_file(file, head + "\n[tail]\nx = 1\n");
  sync_server_to_codex("old", json::parse(R"({"type":"http","url":"https://h"})"));
  sync_server_to_codex("new", json::parse(R"({"command":"n"})"));
  std::string text = read_file(file);
  EXPECT_TRUE(text.starts_with("# my settings\nmodel = \"o3\"   # keep\n\n[profiles.fast]\nmodel = 'mini'\n\n")) << text;
  EXPECT_NE(text.find("[mcp_servers.keep]\ncommand = \"k\" # note\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[tail]\nx = 1\n"), std::string::npos) << text;
  json::value doc = file_json();
  // The replaced entry lost its hand-written key.
  EXPECT_EQ(doc.at("mcp_servers").at("old"), json::parse(R"({"url":"https://h"})"));
  EXPECT_EQ(doc.at("mcp_servers").at("new"), json::parse(R"({"command":"n"})"));

  remove_server_from_codex("old");
  remove_server_from_codex("missing");
  text = read_file(file);
  EXPECT_TRUE(text.starts_with("# my settings\nmodel = \"o3\"   # keep\n")) << text;
  doc = file_json();
  EXPECT_FALSE(doc.at("mcp_servers").as_object().contains("old"));
  EXPECT_TRUE(doc.at("mcp_servers").as_object().contains("keep"));
  EXPECT_EQ(doc.at("tail"), json::parse(R"({"x":1})"));
}

TEST_F(CodexMcp, WrongFormAndNonTableServers) {
  make_dir();
  write_file(file, "[mcp.servers.a]\ncommand = \"a\"\n\n[mcp_servers.b]\ncommand = \"b\"\n");
  {
    LogCapture logs;
    sync_server_to_codex("c", json::parse(R"({"command":"c"})"));
    EXPECT_TRUE(logs.has_warning_containing("检测到错误的 MCP 格式 [mcp.servers]"));
  }
  json::value doc = file_json();
  EXPECT_FALSE(doc.as_object().contains("mcp") && doc.at("mcp").as_object().contains("servers"));
  EXPECT_EQ(doc.at("mcp_servers"), json::parse(R"({"b":{"command":"b"},"c":{"command":"c"}})"));

  // Remove also cleans the wrong form.
  write_file(file, "[mcp.servers.a]\ncommand = \"a\"\n[mcp.servers.z]\ncommand = \"z\"\n");
  {
    LogCapture logs;
    remove_server_from_codex("a");
    EXPECT_TRUE(logs.has_warning_containing("从错误的 MCP 格式 [mcp.servers] 中清理了服务器 'a'"));
  }
  EXPECT_EQ(file_json(), json::parse(R"({"mcp":{"servers":{"z":{"command":"z"}}}})"));

  write_file(file, "mcp_servers = 5\nmodel = \"m\"\n");
  {
    LogCapture logs;
    remove_server_from_codex("a");
    EXPECT_TRUE(logs.has_warning_containing("config.toml 的 mcp_servers 不是表，无法删除服务器 'a'"));
  }
  EXPECT_EQ(read_file(file), "mcp_servers = 5\nmodel = \"m\"\n");
  // A servers value of the wrong type is never replaced: the write fails and the file stays.
  EXPECT_THROW(sync_server_to_codex("a", json::parse(R"({"command":"a"})")), AppError);
  EXPECT_EQ(read_file(file), "mcp_servers = 5\nmodel = \"m\"\n");
}

TEST_F(CodexMcp, InlineServersTableStaysInline) {
  make_dir();
  write_file(file, "mcp_servers = { a = { command = \"a\" } }\n");
  sync_server_to_codex("b", json::parse(R"({"command":"b","env":{"K":"v"}})"));
  EXPECT_EQ(file_json(), json::parse(R"({"mcp_servers":{"a":{"command":"a"},"b":{"command":"b","env":{"K":"v"}}}})"));
}

TEST_F(CodexMcp, UnparsableFile) {
  make_dir();
  write_file(file, "[broken\n");
  AppError e = error_of([] { sync_server_to_codex("a", json::parse(R"({"command":"a"})")); });
  EXPECT_EQ(e.kind(), AppError::Kind::McpValidation);
  EXPECT_TRUE(e.text().starts_with("解析 config.toml 失败: ")) << e.text();
  LogCapture logs;
  remove_server_from_codex("a");
  EXPECT_TRUE(logs.has_warning_containing("解析 Codex config.toml 失败: "));
  EXPECT_EQ(read_file(file), "[broken\n");

  model::MultiAppConfig target;
  EXPECT_EQ(error_of([&] { import_mcp_from_codex(target); }).kind(), AppError::Kind::Toml);
}

TEST_F(CodexMcp, Import) {
  model::MultiAppConfig target;
  EXPECT_EQ(import_mcp_from_codex(target), 0u);  // no file
  make_dir();
  write_file(file, R"(
[mcp.servers.both]
command = "w"

[mcp_servers]
scalar = 5

[mcp_servers.both]
command = "x"

[mcp_servers.zz]
url = "https://z"
headers = { B = "2" }
http_headers = { A = "1", N = 3 }
when = 1979-05-27T07:32:00Z
inf = inf
list = [1, "a", [2], { t = 1 }]
nested = { deep = { x = 1 } }
strs = { s = "v", n = 1 }

[mcp_servers.aa]
command = "a"
args = ["x", 1]
cwd = "  "
env = { K = "v", N = 1 }
type = "stdio"

[mcp_servers.odd]
type = "websocket"
url = "ws://o"

[mcp_servers.bad]
type = "http"

[mcp_servers.notatable]
x = 1
)");
  LogCapture logs;
  // "both" is counted once; "notatable" is a stdio entry without a command, so invalid.
  EXPECT_EQ(import_mcp_from_codex(target), 3u);
  const auto& servers = *target.mcp_.servers_;
  EXPECT_EQ(json::to_compact(servers.at("aa").server_), R"({"type":"stdio","command":"a","args":["x"],"env":{"K":"v"}})");
  EXPECT_EQ(json::to_compact(servers.at("zz").server_),
            R"({"type":"http","url":"https://z","headers":{"A":"1"},"inf":null,"list":[1,"a"],"strs":{"s":"v"}})");
  EXPECT_EQ(servers.at("both").server_.at("command"), "w");
  EXPECT_TRUE(servers.at("both").apps_.codex_);
  EXPECT_FALSE(servers.contains("odd"));
  EXPECT_FALSE(servers.contains("bad"));
  EXPECT_FALSE(servers.contains("notatable"));
  EXPECT_FALSE(servers.contains("scalar"));
  EXPECT_TRUE(logs.has_warning_containing("跳过未知类型 'websocket' 的 Codex MCP 项 'odd'"));
  EXPECT_TRUE(logs.has_warning_containing("跳过无效 Codex MCP 项 'bad': "));
  EXPECT_EQ(import_mcp_from_codex(target), 0u);
}

}  // namespace
