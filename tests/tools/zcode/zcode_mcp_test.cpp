#include "tools/zcode/zcode_mcp.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/legacy_config.h"
#include "core/error.h"
#include "core/json.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/helpers.h"

namespace vellmar::mcp {
using namespace vellmar::tools;
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

std::string zcode_error_text(AppError::Kind kind, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    EXPECT_EQ(AppError::kind_name(e.kind()), std::string(AppError::kind_name(kind))) << e.display();
    return e.text();
  }
  ADD_FAILURE() << "no error";
  return {};
}

class ZcodeMcpTest : public ::testing::Test {
 protected:
  TempHome home;
  sfs::path zdir = home / ".zcode";
  sfs::path path = zdir / "cli/config.json";
  sfs::path lock_dir = zdir / "cli/config.json.lock";

  std::string compact() { return json::to_compact(json::parse(read_file(path))); }
};

TEST_F(ZcodeMcpTest, EntryForm) {
  EXPECT_EQ(json::to_compact(build_zcode_mcp_entry(J(R"({"command": "x", "enabled": false, "args": []})"))),
            R"({"command":"x","enabled":true,"args":[]})");
  EXPECT_EQ(json::to_compact(build_zcode_mcp_entry(J(R"({"url": "u"})"))), R"({"url":"u","enabled":true})");
  EXPECT_EQ(zcode_error_text(AppError::Kind::McpValidation, [] { build_zcode_mcp_entry(J("[1]")); }),
            "MCP 服务器连接定义必须为 JSON 对象");
}

TEST_F(ZcodeMcpTest, ChainStepWithoutZcodeRunsOnlyTheContinuation) {
  json::value definition = J(R"({"command": "x"})");
  int runs = 0;
  zcode_mcp_chain_step("s", &definition, [&] { ++runs; });
  zcode_mcp_chain_step("s", nullptr, [&] { ++runs; });
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(sfs::exists(zdir));
  EXPECT_FALSE(zcode_config_present());
}

TEST_F(ZcodeMcpTest, ChainStepWritesUnderTheLockAndRestoresOnFailure) {
  sfs::create_directories(zdir);
  ASSERT_TRUE(zcode_config_present());
  json::value definition = J(R"({"command": "x"})");
  auto failing = [] { throw AppError::database("row write failed"); };

  // The entry is written and the lock directory held across the continuation, then released.
  bool held = false;
  zcode_mcp_chain_step("s", &definition, [&] { held = sfs::is_directory(lock_dir); });
  EXPECT_TRUE(held);
  EXPECT_FALSE(sfs::exists(lock_dir));
  EXPECT_EQ(compact(), R"({"mcp":{"servers":{"s":{"command":"x","enabled":true}}}})");

  // A failing continuation: the file gets its bytes back, for a write and for a removal.
  const std::string before = "{ \"k\": 1, \"mcp\": {\"servers\": {\"s\": {\"command\": \"old\"}}} }";
  for (SpecRef given : {static_cast<SpecRef>(&definition), static_cast<SpecRef>(nullptr)}) {
    write_file(path, before);
    EXPECT_EQ(zcode_error_text(AppError::Kind::Database, [&] { zcode_mcp_chain_step("s", given, failing); }), "row write failed");
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(sfs::exists(lock_dir));
  }
  // A file that did not exist is deleted again.
  sfs::remove(path);
  EXPECT_EQ(zcode_error_text(AppError::Kind::Database, [&] { zcode_mcp_chain_step("s", &definition, failing); }), "row write failed");
  EXPECT_FALSE(sfs::exists(path));

  // A bad definition, or a file of the wrong shape, fails before the continuation.
  bool ran = false;
  json::value bad = J("\"text\"");
  EXPECT_EQ(zcode_error_text(AppError::Kind::McpValidation, [&] { zcode_mcp_chain_step("s", &bad, [&] { ran = true; }); }),
            "MCP 服务器连接定义必须为 JSON 对象");
  EXPECT_FALSE(sfs::exists(path));
  write_file(path, R"({"mcp": {"servers": []}})");
  EXPECT_EQ(zcode_error_text(AppError::Kind::Config, [&] { zcode_mcp_chain_step("s", &definition, [&] { ran = true; }); }),
            "ZCode CLI config 'mcp.servers' is not a JSON object");
  EXPECT_FALSE(ran);
  EXPECT_EQ(read_file(path), R"({"mcp": {"servers": []}})");
  EXPECT_FALSE(sfs::exists(lock_dir));
}

TEST_F(ZcodeMcpTest, FaultsAndStaleLocksDoNotBlockTheNextWrite) {
  sfs::create_directories(zdir);
  json::value definition = J(R"({"command": "x"})");
  EXPECT_THROW(zcode_mcp_chain_step("s", &definition, [] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_FALSE(sfs::exists(path));
  EXPECT_FALSE(sfs::exists(lock_dir));

  // A lock directory left behind by a process that has ended.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  sfs::create_directories(lock_dir);
  write_file(lock_dir / "owner-left.json", "{\"pid\":" + std::to_string(child) + "}");

  testing::LogCapture logs;
  zcode_mcp_chain_step("s", &definition, [] {});
  EXPECT_TRUE(logs.warnings().empty());  // the poisoned mutex is taken over silently
  EXPECT_EQ(compact(), R"({"mcp":{"servers":{"s":{"command":"x","enabled":true}}}})");
  EXPECT_FALSE(sfs::exists(lock_dir));
}

TEST_F(ZcodeMcpTest, SyncRemoveAndRead) {
  EXPECT_EQ(read_zcode_mcp_servers(), json::object());
  sync_zcode_mcp_server("a", J(R"({"command": "x", "enabled": true})"));
  sync_zcode_mcp_server("b", J(R"({"url": "u", "enabled": true})"));
  remove_zcode_mcp_server("a");
  remove_zcode_mcp_server("missing");
  EXPECT_EQ(read_zcode_mcp_servers(), J(R"({"b": {"url": "u", "enabled": true}})").get_object());
  EXPECT_FALSE(sfs::exists(lock_dir));
  write_file(path, R"({"mcp": []})");
  EXPECT_EQ(read_zcode_mcp_servers(), json::object());
}

TEST_F(ZcodeMcpTest, ConcurrentSyncsLoseNoEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] { sync_zcode_mcp_server("s" + std::to_string(i), J(R"({"command": "x"})")); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_zcode_mcp_servers().size(), 8u);
  EXPECT_FALSE(sfs::exists(lock_dir));
}

TEST_F(ZcodeMcpTest, Import) {
  model::MultiAppConfig config = model::MultiAppConfig::default_config();
  config.mcp_.servers_.reset();
  EXPECT_EQ(import_zcode_mcp_servers(config), 0u);  // no file: nothing, and no map made
  EXPECT_FALSE(config.mcp_.servers_.has_value());

  model::McpServer with_flag;
  with_flag.id_ = "flagged";
  with_flag.name_ = "Flagged";
  with_flag.server_ = J(R"({"command": "mine", "enabled": true})");
  with_flag.apps_.zcode_ = true;
  model::McpServer differs;
  differs.id_ = "differs";
  differs.name_ = "differs";
  differs.server_ = J(R"({"command": "mine"})");
  model::McpServer settled = differs;
  settled.id_ = "settled";
  settled.apps_.zcode_ = true;
  config.mcp_.servers_.emplace();
  (*config.mcp_.servers_)["flagged"] = with_flag;
  (*config.mcp_.servers_)["differs"] = differs;
  (*config.mcp_.servers_)["settled"] = settled;

  write_file(path, R"({"mcp": {"servers": {
      "off": {"command": "a", "enabled": false},
      "yes": {"enabled": "yes", "command": "b"},
      "flagged": {"command": "theirs"},
      "differs": {"command": "theirs", "enabled": true},
      "settled": {"command": "theirs"},
      "broken": {"type": "stdio"}
    }}})");
  testing::LogCapture logs;
  EXPECT_EQ(import_zcode_mcp_servers(config), 4u);
  const auto& map = *config.mcp_.servers_;
  EXPECT_FALSE(map.at("off").apps_.zcode_);
  EXPECT_EQ(map.at("off").server_, J(R"({"command": "a"})"));
  EXPECT_EQ(map.at("off").name_, "off");
  EXPECT_TRUE(map.at("yes").apps_.zcode_);
  EXPECT_EQ(map.at("yes").server_, J(R"({"command": "b"})"));
  EXPECT_EQ(map.at("flagged").server_, J(R"({"command": "mine"})"));  // loses "enabled", keeps its definition
  EXPECT_TRUE(map.at("differs").apps_.zcode_);
  EXPECT_EQ(map.at("differs").server_, J(R"({"command": "mine"})"));
  EXPECT_FALSE(map.contains("broken"));
  EXPECT_TRUE(logs.has_warning_containing("Skip invalid ZCode MCP server 'broken'"));
  EXPECT_TRUE(logs.has_warning_containing("Import completed with 1 failures: [\"broken: "));
}

}  // namespace
}  // namespace vellmar::mcp
