#include "tools/dsh/dsh_mcp.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/database.h"
#include "live/guarded_edit.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/dsh/dsh_config.h"
#include "tools/dsh/dsh_mcp_entries.h"
#include "tools/dsh/dsh_yaml_guard.h"

namespace vellmar::mcp {
using namespace vellmar::tools;
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::write_file;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return std::string(AppError::kind_name(e.kind())) + ": " + (e.kind() == AppError::Kind::Localized ? e.key() : e.text());
  }
  return "<no error>";
}

class DshMcp : public ::testing::Test {
 protected:
  sfs::path patch(const char* profile) const { return home_ / ".dsh" / "profiles" / profile / "cordis.patch.yml"; }
  bool holds(const char* profile, std::string_view id) const {
    return tools::dsh_find_mcp_entry(read_file(patch(profile)), id).has_value();
  }

  testing::TempHome home_;
  testing::ScopedEnv dsh_home_{"DSH_HOME", nullptr};
  const json::value stdio_ = json::parse(R"({"type":"stdio","command":"npx","args":["-y","srv"]})");
};

TEST_F(DshMcp, EnablingWithNoProfilesCreatesWebAndDesktop) {
  bool ran = false;
  dsh_mcp_chain_step("fs", &stdio_, [&] {
    ran = true;
    EXPECT_TRUE(sfs::exists(patch("web")));
    EXPECT_TRUE(sfs::exists(sfs::path(patch("web").string() + ".lock")));
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(holds("web", "fs"));
  EXPECT_TRUE(holds("desktop", "fs"));
  EXPECT_FALSE(sfs::exists(patch("headless")));
  EXPECT_FALSE(sfs::exists(sfs::path(patch("web").string() + ".lock")));
  EXPECT_EQ(read_file(patch("web")).rfind("- insert:\n    - id: zq-varnel-mcp-fs\n", 0), 0u) << read_file(patch("web"));
}

TEST_F(DshMcp, ExistingHeadlessProfileIsWrittenMissingOnesAreNot) {
  write_file(patch("headless"), "# headless\n- {id: keep}\n");
  dsh_mcp_chain_step("fs", &stdio_, [] {});
  EXPECT_TRUE(holds("headless", "fs"));
  EXPECT_EQ(read_file(patch("headless")).rfind("# headless\n- {id: keep}\n- insert:\n", 0), 0u);
  EXPECT_FALSE(sfs::exists(patch("acp")));
}

TEST_F(DshMcp, RemovalWithoutProfilesOnlyRunsTheStep) {
  int runs = 0;
  dsh_mcp_chain_step("fs", nullptr, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(sfs::exists(home_ / ".dsh"));
}

TEST_F(DshMcp, RemovalTakesTheEntryOutBeforeTheStepAndKeepsTheRest) {
  const std::string web = "# web\n- id: llm-pi-ai   # providers\n  config: {providers: {}}\n";
  write_file(patch("web"), web);
  dsh_mcp_chain_step("fs", &stdio_, [] {});
  ASSERT_TRUE(holds("web", "fs"));
  dsh_mcp_chain_step("fs", nullptr, [&] {
    EXPECT_FALSE(holds("web", "fs"));
    EXPECT_FALSE(holds("desktop", "fs"));
  });
  EXPECT_EQ(read_file(patch("web")), web);
  EXPECT_EQ(read_file(patch("desktop")), "[]\n");
}

TEST_F(DshMcp, FailingContinuationRestoresEveryFile) {
  const std::string web = "# mine\n- {id: a}   # keep\r\n";
  write_file(patch("web"), web);
  write_file(patch("acp"), "- id: acp-only\n");
  EXPECT_EQ(error_of([&] {
              dsh_mcp_chain_step("fs", &stdio_, [&] {
                EXPECT_TRUE(holds("web", "fs"));
                EXPECT_TRUE(holds("desktop", "fs"));
                EXPECT_TRUE(holds("acp", "fs"));
                throw AppError::database("save failed");
              });
            }),
            "Database: save failed");
  EXPECT_EQ(read_file(patch("web")), web);
  EXPECT_EQ(read_file(patch("acp")), "- id: acp-only\n");
  EXPECT_FALSE(sfs::exists(patch("desktop")));
  EXPECT_FALSE(sfs::exists(sfs::path(patch("web").string() + ".lock")));

  // An unexpected fault is restored the same way and goes on.
  EXPECT_THROW(dsh_mcp_chain_step("fs", &stdio_, [] { throw std::logic_error("fault"); }), std::logic_error);
  EXPECT_EQ(read_file(patch("web")), web);
  EXPECT_FALSE(sfs::exists(patch("desktop")));
}

TEST_F(DshMcp, NestedLinksRestoreInnermostFirst) {
  write_file(patch("web"), "- {id: a}\n");
  sfs::path other = home_ / "other-tool" / "mcp.json";
  write_file(other, "{}\n");
  EXPECT_EQ(error_of([&] {
              dsh_mcp_chain_step("fs", &stdio_, [&] {
                live::guarded_file_edit(
                    other, [&] { write_file(other, "{\"fs\":{}}\n"); },
                    [] { throw AppError::database("row failed"); });
              });
            }),
            "Database: row failed");
  EXPECT_EQ(read_file(other), "{}\n");
  EXPECT_EQ(read_file(patch("web")), "- {id: a}\n");
}

TEST_F(DshMcp, RefusalsTouchNothingAndSkipTheStep) {
  const std::string entry_a = "- {id: p, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs, command: a}}\n";
  const std::string entry_b = "- {id: p, name: \"@deepseek-ai/dsh-mcp-client\", config: {serverName: fs, command: b}}\n";
  write_file(patch("web"), entry_a);
  write_file(patch("desktop"), entry_b);
  bool ran = false;
  auto step = [&] { ran = true; };
  EXPECT_EQ(error_of([&] { dsh_mcp_chain_step("fs", &stdio_, step); }), "Localized: dsh.mcp_diverged");
  EXPECT_EQ(error_of([&] { dsh_mcp_chain_step("fs", nullptr, step); }), "Localized: dsh.mcp_diverged");

  json::value sse = json::parse(R"({"type":"sse","url":"https://h/sse"})");
  // A held lock proves that an invalid server is refused before any lock is taken.
  write_file(sfs::path(patch("web").string() + ".lock"), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(error_of([&] { dsh_mcp_chain_step("fs", &sse, step); }),
            "InvalidInput: DeepSeek Harness supports stdio and Streamable HTTP MCP; use an HTTP endpoint instead of SSE");
  EXPECT_EQ(error_of([&] { dsh_mcp_chain_step("fs", &stdio_, step); }),
            "Conflict: DeepSeek Harness is saving its configuration; retry shortly");
  sfs::remove(sfs::path(patch("web").string() + ".lock"));

  write_file(patch("desktop"), "- [broken\n");
  std::string broken = error_of([&] { dsh_mcp_chain_step("fs", &stdio_, step); });
  EXPECT_NE(broken.find("(" + patch("desktop").string() + ")"), std::string::npos) << broken;

  EXPECT_FALSE(ran);
  EXPECT_EQ(read_file(patch("web")), entry_a);
  EXPECT_EQ(read_file(patch("desktop")), "- [broken\n");
}

TEST_F(DshMcp, UnchangedProfilesAreNotRewrittenAndTheStepStillRuns) {
  dsh_mcp_chain_step("fs", &stdio_, [] {});
  dsh_mcp_chain_step("fs", &stdio_, [] {});  // settles the key order
  std::string web = read_file(patch("web"));
  auto mtime = sfs::last_write_time(patch("web"));
  sfs::last_write_time(patch("web"), mtime - std::chrono::hours(1));
  auto before = sfs::last_write_time(patch("web"));
  bool ran = false;
  dsh_mcp_chain_step("fs", &stdio_, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(read_file(patch("web")), web);
  EXPECT_EQ(sfs::last_write_time(patch("web")), before);
}

TEST_F(DshMcp, ToggleSetsTheStoredFlagInsideThePlan) {
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  model::McpServer server;
  server.id_ = "fs";
  server.name_ = "Files";
  server.server_ = stdio_;
  database::McpServerTable(db).save_mcp_server(server);

  auto updated = dsh_toggle_mcp_server(db, "fs", &stdio_, true);
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->apps_.dsh_);
  EXPECT_TRUE(holds("web", "fs"));

  updated = dsh_toggle_mcp_server(db, "fs", nullptr, false);
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated->apps_.dsh_);
  EXPECT_FALSE(holds("web", "fs"));

  EXPECT_FALSE(dsh_toggle_mcp_server(db, "missing", nullptr, false));

  sync_mcp_server_to_dsh("fs", stdio_);
  EXPECT_TRUE(holds("desktop", "fs"));
  remove_mcp_server_from_dsh("fs");
  EXPECT_FALSE(holds("desktop", "fs"));
}

}  // namespace
}  // namespace vellmar::mcp
