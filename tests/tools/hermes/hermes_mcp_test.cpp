#include "tools/hermes/hermes_mcp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/legacy_config.h"
#include "core/error.h"
#include "core/json.h"
#include "settings/tool_dirs.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "tools/hermes/hermes_config.h"
#include "support/helpers.h"

namespace {

using namespace vellmar;
using namespace vellmar::tools;
using vellmar::formats::YamlValue;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

std::size_t backup_count() {
  std::error_code ec;
  std::size_t n = 0;
  for (sfs::directory_iterator it(tools::hermes_config_backup_dir(), ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

class HermesMcp : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path path = tools::get_hermes_config_path();

  void sync(std::string_view id, std::string_view definition) { sync_server_to_hermes(id, json::parse(definition)); }
};

// A file with comments around and inside other sections; only "mcp_servers" may change.
constexpr std::string_view PREAMBLE = "# Hermes settings\n\nmodel:\n  default: x  # keep\n  provider: 'y'\n";
// A comment line belongs to the section above it, so the one kept here sits inside "memory".
constexpr std::string_view TAIL = "memory:\n  # inside memory\n  enabled: yes\n";

TEST_F(HermesMcp, DirectoryIsUnderTheTestHomeAndPresenceFollowsIt) {
  EXPECT_EQ(path, home.path() / ".hermes" / "config.yaml");
  EXPECT_FALSE(hermes_config_present());
  sfs::create_directories(home.path() / ".hermes");
  EXPECT_TRUE(hermes_config_present());
}

TEST_F(HermesMcp, NewServersAreAppendedAndTheRestOfTheFileKeepsItsBytes) {
  write_file(path, std::string(PREAMBLE) + "mcp_servers:\n  # old comment\n  a:\n    command: x\n" + std::string(TAIL));
  sync("remote", R"({"type":"sse","url":"https://h/sse","headers":{"Authorization":"Bearer t"},"cwd":"/tmp",
                     "timeout":5})");
  sync("local", R"({"command":"npx","args":["-y","pkg"],"env":{},"cwd":"/w"})");
  EXPECT_EQ(read_file(path), std::string(PREAMBLE) +
                                 "mcp_servers:\n"
                                 "  a:\n    command: x\n"
                                 "  remote:\n    url: \"https://h/sse\"\n    headers:\n"
                                 "      Authorization: Bearer t\n    enabled: true\n"
                                 "  local:\n    command: npx\n    args:\n      - \"-y\"\n      - pkg\n"
                                 "    enabled: true\n" +
                                 std::string(TAIL));
  // One backup per effective write of a non-empty file.
  EXPECT_EQ(backup_count(), 2u);
}

TEST_F(HermesMcp, RewritesKeepHermesOwnKeysAndTheSseTransportOnly) {
  write_file(path,
             "mcp_servers:\n"
             "  s:\n    url: https://old\n    transport: sse\n    cwd: /x\n    tools: {include: [a]}\n"
             "    enabled: false\n    timeout: 30\n    extra: 1\n");
  sync("s", R"({"type":"sse","url":"https://new"})");
  EXPECT_EQ(read_file(path),
            "mcp_servers:\n"
            "  s:\n    enabled: false\n    timeout: 30\n    tools:\n      include:\n        - a\n"
            "    url: \"https://new\"\n    transport: sse\n");
  // Changed to HTTP: the transport goes.
  sync("s", R"({"type":"http","url":"https://new"})");
  EXPECT_EQ(read_file(path),
            "mcp_servers:\n"
            "  s:\n    enabled: false\n    timeout: 30\n    tools:\n      include:\n        - a\n"
            "    url: \"https://new\"\n");
  // Writing the same server again changes nothing and makes no backup.
  std::size_t backups = backup_count();
  sync("s", R"({"type":"http","url":"https://new"})");
  EXPECT_EQ(backup_count(), backups);
}

TEST_F(HermesMcp, ASectionThatIsNotAMappingIsReplacedAndRemovalAlwaysWrites) {
  write_file(path, "mcp_servers:\n  - a\n  - b\nother: 1\n");
  sync("s", R"({"command":"run"})");
  EXPECT_EQ(read_file(path), "mcp_servers:\n  s:\n    command: run\n    enabled: true\nother: 1\n");

  remove_server_from_hermes("missing");
  EXPECT_EQ(read_file(path), "mcp_servers:\n  s:\n    command: run\n    enabled: true\nother: 1\n");
  remove_server_from_hermes("s");
  EXPECT_EQ(read_file(path), "mcp_servers: {}\nother: 1\n");

  // No section at all: an empty one is written, after a line end the file lacked.
  write_file(path, "model: m");
  remove_server_from_hermes("s");
  EXPECT_EQ(read_file(path), "model: m\nmcp_servers: {}\n");
  // No file at all.
  sfs::remove(path);
  remove_server_from_hermes("s");
  EXPECT_EQ(read_file(path), "mcp_servers: {}\n");
}

TEST_F(HermesMcp, BadSpecsAndUnconvertibleEntriesWriteNothing) {
  const std::string original = "mcp_servers:\n  t: {command: x, ~: 1}\n";
  write_file(path, original);
  struct Case {
    const char* definition;
    const char* error;
  } cases[] = {
      {R"([1])", "MCP 校验失败: MCP spec must be a JSON object"},
      {R"({"type":"ws","url":"x"})", "MCP 校验失败: Unknown MCP type: ws"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_display([&] { sync("s", c.definition); }), c.error);
  std::string text = error_display([&] { sync("t", R"({"command":"y"})"); });
  EXPECT_EQ(text.rfind("配置错误: Failed to convert YAML to JSON: ", 0), 0u) << text;
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(backup_count(), 0u);

  write_file(path, "mcp_servers:\n  a: 1\n  a: 2\n");
  text = error_display([&] { sync("s", R"({"command":"y"})"); });
  EXPECT_EQ(text.rfind("配置错误: Failed to parse Hermes config as YAML: duplicate key", 0), 0u) << text;
  EXPECT_EQ(read_file(path), "mcp_servers:\n  a: 1\n  a: 2\n");
}

TEST_F(HermesMcp, RepeatedTopLevelSectionsReadAsTheLastAndAreMergedOnWrite) {
  LogCapture logs;
  write_file(path,
             "# head\nmcp_servers:\n  old:\n    command: a\n# after first\n"
             "model: m\n"
             "mcp_servers:\n  new:\n    url: https://n\n"
             "tail: 1\n");
  YamlValue servers = read_hermes_mcp_servers();
  ASSERT_EQ(servers.pairs().size(), 1u);
  EXPECT_EQ(servers.pairs()[0].key.text(), "new");
  EXPECT_TRUE(logs.has_warning_containing(
      "Hermes config: dropped duplicate top-level section 'mcp_servers' (keeping the last occurrence)"));

  remove_server_from_hermes("gone");
  EXPECT_EQ(read_file(path), "# head\nmcp_servers:\n  new:\n    url: \"https://n\"\nmodel: m\ntail: 1\n");
}

TEST_F(HermesMcp, ImportConvertsEntriesAndSkipsWhatItCannotUse) {
  write_file(path,
             "mcp_servers:\n"
             "  local:\n    command: npx\n    args: [-y, pkg]\n    env: {K: v}\n    enabled: false\n    timeout: 9\n"
             "  plain_url:\n    url: https://a\n    headers: {}\n"
             "  other_transport:\n    url: https://b\n    transport: websocket\n"
             "  sse:\n    url: https://c\n    transport: sse\n    headers: {X: y}\n"
             "  42:\n    command: numbered\n"
             "  neither:\n    enabled: true\n"
             "  not_map: [1]\n"
             "  nullkey: {command: x, ~: 1}\n"
             "  blank:\n    command: \"  \"\n"
             "  known:\n    command: k\n"
             "  mine:\n    command: m\n");
  model::MultiAppConfig config;
  model::McpServer known;
  known.id_ = known.name_ = "known";
  known.server_ = json::parse(R"({"command":"stored"})");
  known.apps_.claude_ = true;
  model::McpServer mine = known;
  mine.id_ = mine.name_ = "mine";
  mine.apps_.hermes_ = true;
  config.mcp_.servers_.emplace();
  config.mcp_.servers_->emplace("known", known);
  config.mcp_.servers_->emplace("mine", mine);

  LogCapture logs;
  EXPECT_EQ(import_mcp_from_hermes(config), 5u);
  const auto& servers = *config.mcp_.servers_;
  auto spec_of = [&](const char* id) { return json::to_compact(servers.at(id).server_); };
  EXPECT_EQ(spec_of("local"), R"({"type":"stdio","command":"npx","args":["-y","pkg"],"env":{"K":"v"}})");
  EXPECT_EQ(spec_of("plain_url"), R"({"type":"http","url":"https://a"})");
  EXPECT_EQ(spec_of("other_transport"), R"({"type":"http","url":"https://b"})");
  EXPECT_EQ(spec_of("sse"), R"({"type":"sse","url":"https://c","headers":{"X":"y"}})");
  const model::McpServer& local = servers.at("local");
  EXPECT_EQ(local.name_, "local");
  EXPECT_TRUE(local.apps_.hermes_);  // "enabled" is not imported
  model::McpApps only_hermes;
  only_hermes.hermes_ = true;
  EXPECT_EQ(local.apps_, only_hermes);
  EXPECT_TRUE(local.tags_.empty());
  EXPECT_FALSE(local.description_);
  // A stored server gets the flag; its definition stays the stored one.
  EXPECT_TRUE(servers.at("known").apps_.hermes_);
  EXPECT_TRUE(servers.at("known").apps_.claude_);
  EXPECT_EQ(spec_of("known"), R"({"command":"stored"})");
  EXPECT_EQ(servers.size(), 6u);

  EXPECT_TRUE(logs.has_warning_containing("Skip Hermes MCP server with non-string key"));
  EXPECT_TRUE(logs.has_warning_containing(
      "Skip invalid Hermes MCP server 'neither': MCP 校验失败: Hermes MCP server 'neither' has neither 'command' "
      "nor 'url' field"));
  EXPECT_TRUE(logs.has_warning_containing(
      "Skip invalid Hermes MCP server 'not_map': MCP 校验失败: Hermes MCP spec must be a JSON object"));
  EXPECT_TRUE(logs.has_warning_containing("Skip Hermes MCP server 'nullkey': failed to convert YAML to JSON: "));
  EXPECT_TRUE(logs.has_warning_containing("Skip invalid MCP server 'blank' after conversion: "));
  // Four failures; the numbered key is not among them.
  EXPECT_TRUE(logs.has_warning_containing("Import completed with 4 failures: [\"neither: "));

  // Nothing to import from a missing file.
  sfs::remove(path);
  model::MultiAppConfig empty;
  EXPECT_EQ(import_mcp_from_hermes(empty), 0u);
}

}  // namespace
