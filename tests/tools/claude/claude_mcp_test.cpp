#include "tools/claude/claude_mcp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "model/legacy_config.h"
#include "core/error.h"
#include "core/json.h"
#include "support/config_dir_override.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "tools/claude/claude_json.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

class ClaudeMcp : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path file = home / ".claude.json";

  void make_claude_dir() { sfs::create_directories(home / ".claude"); }
  json::value file_json() { return json::parse(read_file(file)); }
};

TEST_F(ClaudeMcp, WritesANewFileWithTheLauncherRunDirectly) {
  // "cmd /c" exists only on Windows: here a launcher's command and arguments are written as they are.
  ASSERT_FALSE(platform::wraps_launchers_in_cmd());
  make_claude_dir();
  sync_server_to_claude("fs", json::parse(R"({"type":"stdio","command":"npx","args":["-y","pkg"]})"));
  EXPECT_EQ(read_file(file),
            json::to_pretty(json::parse(R"({"mcpServers":{"fs":{"type":"stdio","command":"npx","args":["-y","pkg"]}}})")));
  // A new file that may hold keys is owner-only.
  EXPECT_EQ(sfs::status(file).permissions() & sfs::perms::all, sfs::perms::owner_read | sfs::perms::owner_write);
}

TEST_F(ClaudeMcp, AbsentToolIsLeftAlone) {
  sync_server_to_claude("fs", json::parse(R"({"command":"npx"})"));
  remove_server_from_claude("fs");
  EXPECT_FALSE(sfs::exists(file));
  EXPECT_FALSE(claude_config_present());
}

TEST_F(ClaudeMcp, KeepsOtherKeysAndRewritesEveryEntry) {
  // No ~/.claude folder: the file alone makes Claude Code present.
  write_file(file, R"({"numStartups": 3, "mcpServers": {
      "hand": {"command": "npx", "args": ["x"]},
      "wrapped": {"command": "cmd", "args": ["/c", "npx", "y"]},
      "legacy": {"name": "Legacy", "enabled": true, "server": {"type": "http", "url": "https://h"}, "tags": []},
      "plain": {"command": "python", "cwd": "/w", "custom": 1}
    }, "theme": "dark"})");
  sync_server_to_claude("new", json::parse(R"({"type":"sse","url":"https://s","id":"new","docs":"d"})"));
  // Other keys and entries keep their places; the new entry goes last.
  EXPECT_EQ(read_file(file), json::to_pretty(json::parse(R"({"numStartups": 3, "mcpServers": {
      "hand": {"command": "npx", "args": ["x"]},
      "wrapped": {"command": "cmd", "args": ["/c", "npx", "y"]},
      "legacy": {"type": "http", "url": "https://h"},
      "plain": {"command": "python", "cwd": "/w", "custom": 1},
      "new": {"type": "sse", "url": "https://s"}
    }, "theme": "dark"})")));
  // Writing the same state again changes nothing; an entry the user wrapped by hand stays as it is.
  std::string first = read_file(file);
  sync_server_to_claude("new", json::parse(R"({"type":"sse","url":"https://s"})"));
  EXPECT_EQ(read_file(file), first);
}

TEST_F(ClaudeMcp, RemoveRewritesEvenWhenTheIdIsMissing) {
  write_file(file, R"({"mcpServers":{"a":{"command":"node"},"b":{"type":"http","url":"u"}},"x":1})");
  remove_server_from_claude("zzz");
  EXPECT_EQ(file_json(), json::parse(R"({"mcpServers":{"a":{"command":"node"},"b":{"type":"http","url":"u"}},"x":1})"));
  remove_server_from_claude("a");
  EXPECT_EQ(file_json(), json::parse(R"({"mcpServers":{"b":{"type":"http","url":"u"}},"x":1})"));
}

TEST_F(ClaudeMcp, UserFileFollowsAWslHomeOverride) {
  EXPECT_EQ(tools::get_claude_json_path(), file);
  struct Case {
    const char* override_dir;
    std::string expected;
  } cases[] = {
      {R"(\\wsl$\Ubuntu\home\me\.claude)", R"(\\wsl$\Ubuntu\home\me\.claude.json)"},
      {R"(\\wsl.localhost\Debian\root\.claude)", R"(\\wsl.localhost\Debian\root\.claude.json)"},
      {R"(\\wsl$\Ubuntu\opt\.claude)", (home / ".claude.json").string()},
      {R"(\\wsl$\root\.claude)", (home / ".claude.json").string()},
      {"/srv/other/.claude", (home / ".claude.json").string()},
  };
  for (const Case& c : cases) {
    vellmar::testing::set_config_dir_override(model::AppType::Claude, std::string(c.override_dir));
    EXPECT_EQ(tools::get_claude_json_path().string(), c.expected) << c.override_dir;
  }
  vellmar::testing::set_config_dir_override(model::AppType::Claude, std::nullopt);
}

TEST_F(ClaudeMcp, LauncherRule) {
  // The Windows form of an entry, which the file writer applies only where the platform asks for it.
  struct Case {
    const char* command;
    bool wrapped;
  } cases[] = {{"npx", true},          {"NODE.EXE", true},   {"C:\\Program Files\\nodejs\\npx.cmd", true},
               {"/usr/bin/deno", true}, {"CMD.EXE", false},   {"cmd", false},
               {"python", false},       {"npx-helper", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(tools::is_windows_launcher_command(c.command), c.wrapped) << c.command;

  json::value http = tools::claude_mcp_entry("h", json::parse(R"({"type":"http","command":"npx","url":"u"})"), true);
  EXPECT_EQ(http.at("command"), "npx");
  json::value no_args = tools::claude_mcp_entry("n", json::parse(R"({"command":"bun","args":"notarray"})"), true);
  EXPECT_EQ(no_args, json::parse(R"({"command":"cmd","args":["/c","bun"]})"));
  json::value unwrapped = tools::claude_mcp_entry("n", json::parse(R"({"command":"npx"})"), false);
  EXPECT_EQ(unwrapped, json::parse(R"({"command":"npx"})"));
}

TEST_F(ClaudeMcp, BadEntriesAndRootsFailAndLeaveTheFile) {
  struct Case {
    const char* content;
    AppError::Kind kind;
    const char* display;
  } cases[] = {
      {R"({"mcpServers":{"ok":{"command":"x"},"bad":"str"}})", AppError::Kind::McpValidation,
       "MCP 校验失败: MCP 服务器 'bad' 不是对象"},
      {R"({"mcpServers":{"bad":{"server":[1]}}})", AppError::Kind::McpValidation,
       "MCP 校验失败: MCP 服务器 'bad' server 字段不是对象"},
      {R"([1,2])", AppError::Kind::Config, "配置错误: ~/.claude.json 根必须是对象"},
  };
  for (const Case& c : cases) {
    write_file(file, c.content);
    AppError e = error_of([] { sync_server_to_claude("new", json::parse(R"({"command":"x"})")); });
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.display(), c.display);
    EXPECT_EQ(read_file(file), c.content);
  }
  write_file(file, "{not json");
  AppError e = error_of([] { remove_server_from_claude("x"); });
  EXPECT_EQ(e.kind(), AppError::Kind::Json);
  EXPECT_EQ(read_file(file), "{not json");
}

TEST_F(ClaudeMcp, ImportAddsEnablesAndSkips) {
  write_file(file, R"({"mcpServers":{
      "fs": {"command": "npx", "args": ["-y"], "enabled": true},
      "known": {"type": "http", "url": "https://k"},
      "bad": {"type": "stdio"},
      "worse": 5
    }})");
  model::MultiAppConfig target;
  target.mcp_.servers_.reset();
  LogCapture logs;
  EXPECT_EQ(import_mcp_from_claude(target), 2u);
  ASSERT_TRUE(target.mcp_.servers_);
  auto& servers = *target.mcp_.servers_;
  ASSERT_EQ(servers.size(), 2u);
  const model::McpServer& fs = servers.at("fs");
  EXPECT_EQ(fs.name_, "fs");
  // Taken exactly as found: no key removed.
  EXPECT_EQ(fs.server_, json::parse(R"({"command":"npx","args":["-y"],"enabled":true})"));
  model::McpApps only_claude;
  only_claude.claude_ = true;
  EXPECT_EQ(fs.apps_, only_claude);
  EXPECT_TRUE(fs.tags_.empty());
  EXPECT_FALSE(fs.description_);
  EXPECT_TRUE(logs.has_warning_containing("导入完成，但有 2 项失败: [\"bad: "));

  // A second import counts nothing; a stored server without the flag is enabled, its definition kept.
  EXPECT_EQ(import_mcp_from_claude(target), 0u);
  model::MultiAppConfig other;
  model::McpServer stored;
  stored.id_ = stored.name_ = "known";
  stored.server_ = json::parse(R"({"type":"http","url":"https://other"})");
  stored.apps_.codex_ = true;
  (*other.mcp_.servers_)["known"] = stored;
  EXPECT_EQ(import_mcp_from_claude(other), 2u);
  EXPECT_TRUE(other.mcp_.servers_->at("known").apps_.claude_);
  EXPECT_TRUE(other.mcp_.servers_->at("known").apps_.codex_);
  EXPECT_EQ(other.mcp_.servers_->at("known").server_.at("url"), "https://other");
}

TEST_F(ClaudeMcp, ImportOfOddFiles) {
  model::MultiAppConfig target;
  EXPECT_EQ(import_mcp_from_claude(target), 0u);  // no file
  write_file(file, "[1]");
  EXPECT_EQ(import_mcp_from_claude(target), 0u);
  write_file(file, R"({"mcpServers":[]})");
  EXPECT_EQ(import_mcp_from_claude(target), 0u);
  target.mcp_.servers_.reset();
  write_file(file, R"({"mcpServers":{"bad":{}}})");
  EXPECT_EQ(import_mcp_from_claude(target), 0u);
  ASSERT_TRUE(target.mcp_.servers_);
  EXPECT_TRUE(target.mcp_.servers_->empty());
  write_file(file, "{oops");
  AppError e = error_of([&] { import_mcp_from_claude(target); });
  EXPECT_EQ(e.kind(), AppError::Kind::McpValidation);
  EXPECT_TRUE(e.text().starts_with("解析 ~/.claude.json 失败: ")) << e.text();
}

}  // namespace
