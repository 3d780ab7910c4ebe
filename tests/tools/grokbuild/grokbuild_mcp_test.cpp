#include "tools/grokbuild/grokbuild_mcp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "model/legacy_config.h"
#include "core/error.h"
#include "core/json.h"
#include "formats/toml_edit.h"
#include "tools/codex/codex_mcp.h"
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

class GrokBuildMcp : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path file = home / ".grok" / "config.toml";

  void make_dir() { sfs::create_directories(home / ".grok"); }
  json::value file_json() { return formats::toml_to_json(formats::TomlDocument::parse(read_file(file)).root()); }
};

TEST_F(GrokBuildMcp, PathAndPresence) {
  EXPECT_EQ(get_grokbuild_config_path(), file);
  EXPECT_FALSE(grokbuild_config_present());
  sync_server_to_grokbuild("a", json::parse(R"({"command":"a"})"));
  remove_server_from_grokbuild("a");
  EXPECT_FALSE(sfs::exists(file));
  EXPECT_EQ(read_grokbuild_config_text(), "");
}

TEST_F(GrokBuildMcp, WriteUsesHeadersAndKeepsTimeouts) {
  make_dir();
  write_file(file, "  \n\t\n");
  sync_server_to_grokbuild("h", json::parse(R"({"type":"http","url":"https://h","headers":{"A":"b"},"timeout":30,"autoApprove":["t"]})"));
  EXPECT_EQ(json::to_compact(file_json()),
            R"({"mcp_servers":{"h":{"url":"https://h","timeout":30,"autoApprove":["t"],"headers":{"A":"b"}}}})");

  const std::string head = "# grok\nmodel = \"g\"\n\n[mcp.servers.x]\ncommand = \"x\"\n";
  write_file(file, head);
  sync_server_to_grokbuild("a", json::parse(R"({"command":"a"})"));
  EXPECT_TRUE(read_file(file).starts_with(head)) << read_file(file);
  remove_server_from_grokbuild("a");
  remove_server_from_grokbuild("x");  // only mcp_servers is Grok Build's: the "mcp" table is never touched
  EXPECT_EQ(file_json(), json::parse(R"({"model":"g","mcp":{"servers":{"x":{"command":"x"}}},"mcp_servers":{}})"));
  EXPECT_TRUE(read_file(file).starts_with(head));
}

TEST_F(GrokBuildMcp, NonTableServersAndBadFiles) {
  make_dir();
  write_file(file, "mcp_servers = \"no\"\n");
  {
    LogCapture logs;
    remove_server_from_grokbuild("a");
    EXPECT_TRUE(logs.has_warning_containing("Grok Build config.toml 的 mcp_servers 不是表，无法删除服务器 'a'"));
  }
  EXPECT_EQ(read_file(file), "mcp_servers = \"no\"\n");
  // A servers value of the wrong type is never replaced: the write fails and the file stays.
  EXPECT_THROW(sync_server_to_grokbuild("a", json::parse(R"({"command":"a"})")), AppError);
  EXPECT_EQ(read_file(file), "mcp_servers = \"no\"\n");

  write_file(file, "x = [\n");
  AppError e = error_of([] { sync_server_to_grokbuild("a", json::parse(R"({"command":"a"})")); });
  EXPECT_EQ(e.kind(), AppError::Kind::McpValidation);
  EXPECT_TRUE(e.text().starts_with("解析 Grok Build config.toml 失败: ")) << e.text();
  {
    LogCapture logs;
    remove_server_from_grokbuild("a");
    EXPECT_TRUE(logs.has_warning_containing("，跳过删除操作"));
  }
  model::MultiAppConfig target;
  e = error_of([&] { import_mcp_from_grokbuild(target); });
  EXPECT_EQ(e.kind(), AppError::Kind::McpValidation);
  EXPECT_TRUE(e.text().starts_with("解析 ~/.grok/config.toml 失败: ")) << e.text();
  EXPECT_EQ(read_file(file), "x = [\n");
}

TEST_F(GrokBuildMcp, ImportKeepsEveryMember) {
  make_dir();
  model::MultiAppConfig target;
  write_file(file, " \n");
  EXPECT_EQ(import_mcp_from_grokbuild(target), 0u);
  write_file(file, R"(
[mcp_servers]
plain = 1

[mcp_servers.web]
url = "https://w"
headers = { A = "1" }
http_headers = { B = "2" }
when = 1979-05-27
nested = { deep = { x = 1 }, n = 2.5 }
list = [[1, 2], { t = "x" }]

[mcp_servers.odd]
type = 7
command = "c"

[mcp_servers.cli]
command = "c"
timeout = 5

[mcp_servers.bad]
args = ["x"]
)");
  EXPECT_EQ(import_mcp_from_grokbuild(target), 3u);  // "bad" has no command
  const auto& servers = *target.mcp_.servers_;
  EXPECT_EQ(json::to_compact(servers.at("web").server_),
            R"({"headers":{"B":"2"},"list":[[1,2],{"t":"x"}],"nested":{"deep":{"x":1},"n":2.5},"url":"https://w","when":"1979-05-27","type":"http"})");
  EXPECT_EQ(json::to_compact(servers.at("cli").server_), R"({"command":"c","timeout":5,"type":"stdio"})");
  // A "type" of any kind is kept as read (a non-string one counts as stdio for the check).
  EXPECT_EQ(json::to_compact(servers.at("odd").server_), R"({"command":"c","type":7})");
  EXPECT_FALSE(servers.contains("bad"));
  EXPECT_TRUE(servers.at("cli").apps_.grokbuild_);
  EXPECT_FALSE(servers.at("cli").apps_.codex_);
  EXPECT_EQ(import_mcp_from_grokbuild(target), 0u);
}

}  // namespace
