// The MCP write chains over the tools' real MCP writers, with real files in a temp home and a real
// database: the guarded edits of Antigravity's and WorkBuddy's MCP files and the restores of a chain whose
// database write fails.
#include "services/mcp/chains.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/database.h"
#include "tools/codebuddy/codebuddy_dirs.h"
#include "tools/agy/agy_mcp.h"
#include "tools/codebuddy/codebuddy_mcp.h"
#include "tools/copilot/copilot_mcp.h"
#include "tools/json_file_adapter.h"
#include "tools/omp/omp_mcp.h"
#include "tools/pi/pi_mcp.h"
#include "tools/pi/pi_config.h"
#include "tools/workbuddy/workbuddy_mcp.h"
#include "model/mcp_server.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vellmar::mcp {
using namespace vellmar::services::mcp;
using namespace vellmar::tools;
namespace {

namespace sfs = std::filesystem;
using model::AppType;
using testing::read_file;
using testing::write_file;

model::McpServer make_tool_server(std::string id, std::initializer_list<AppType> apps,
                             std::string_view definition = R"({"command":"npx","args":["-y","srv"]})") {
  model::McpServer s;
  s.id_ = id;
  s.name_ = id;
  s.server_ = json::parse(definition);
  for (AppType a : apps) *model::app_flag(s.apps_, a) = true;
  return s;
}

class McpChainToolsTest : public ::testing::Test {
 protected:
  testing::ScopedEnv no_kimi_home{"KIMI_CODE_HOME", nullptr};
  testing::ScopedEnv no_workbuddy_dir{"WORKBUDDY_CONFIG_DIR", nullptr};
  testing::ScopedEnv no_mcode_dir{"VOZIRID_DATA_DIR", nullptr};
  testing::ScopedEnv no_mcode_dir2{"VARUD_DATA_DIR", nullptr};
  testing::ScopedEnv no_codebuddy_dir{"CODEBUDDY_CONFIG_DIR", nullptr};
  testing::ScopedEnv no_copilot_home{"COPILOT_HOME", nullptr};
  testing::ScopedEnv no_dsh_home{"DSH_HOME", nullptr};
  testing::ScopedEnv no_pi_dir{"PI_CODING_AGENT_DIR", nullptr};
  testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  const sfs::path agy = get_agy_mcp_path();
  const sfs::path kimi = get_kimi_mcp_path();
  const sfs::path workbuddy = get_workbuddy_mcp_path();
  const sfs::path codebuddy = tools::get_codebuddy_mcp_config_path();
  const sfs::path copilot = get_copilot_mcp_config_path();

  void SetUp() override {
    for (const sfs::path& p : {agy, kimi, workbuddy, codebuddy, copilot})
      ASSERT_EQ(p.string().rfind(home.path().string(), 0), 0u) << p;
    ASSERT_EQ(agy, home / ".gemini/config/mcp_config.json");
  }

  bool row_exists(const std::string& id) {
    return database::McpServerTable(db).get_all_mcp_servers().rows.find(id) != nullptr;
  }

  // Every write of the MCP table fails from now on.
  void fail_mcp_writes() {
    auto conn = db.lock_conn();
    database::exec(conn,
                   "CREATE TRIGGER t_ins BEFORE INSERT ON mcp_servers BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"
                   "CREATE TRIGGER t_upd BEFORE UPDATE ON mcp_servers BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"
                   "CREATE TRIGGER t_del BEFORE DELETE ON mcp_servers BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  }
  // The error a direct save gives while the writes fail.
  std::string save_error(const model::McpServer& s) {
    try {
      database::McpServerTable(db).save_mcp_server(s);
    } catch (const AppError& e) {
      return e.display();
    }
    return "<saved>";
  }

  static json::value servers_of(const sfs::path& p) { return json::parse(read_file(p)).as_object().at("mcpServers"); }
};

// Kimi Code and WorkBuddy both written, then the save fails: both files are put back byte for byte
// (WorkBuddy's first, being inner) and the error is the database's.
TEST_F(McpChainToolsTest, FailingSaveRestoresKimiAndWorkBuddyByteForByte) {
  const std::string kimi_before = "{\"mcpServers\": {\"other\": {\"command\": \"x\"}},   \"keep\": 1}\n";
  const std::string workbuddy_before = "\xEF\xBB\xBF  {\"mcpServers\":{\"mine\":{\"managedBy\":\"connector\"}}}\r\n";
  write_file(kimi, kimi_before);
  write_file(workbuddy, workbuddy_before);
  model::McpServer server = make_tool_server("s", {AppType::Kimi, AppType::WorkBuddy});

  fail_mcp_writes();
  const std::string db_error = save_error(server);
  try {
    run_mcp_upsert_chain(db, server, nullptr);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
    EXPECT_EQ(e.display(), db_error);
  }
  EXPECT_EQ(read_file(kimi), kimi_before);
  EXPECT_EQ(read_file(workbuddy), workbuddy_before);

  // Without the failure both files get the entry and the row is saved.
  {
    auto conn = db.lock_conn();
    database::exec(conn, "DROP TRIGGER t_ins; DROP TRIGGER t_upd; DROP TRIGGER t_del;");
  }
  run_mcp_upsert_chain(db, server, nullptr);
  EXPECT_TRUE(servers_of(kimi).as_object().contains("s"));
  EXPECT_TRUE(servers_of(workbuddy).as_object().contains("s"));
  EXPECT_TRUE(servers_of(workbuddy).as_object().contains("mine"));
  EXPECT_TRUE(row_exists("s"));
}

// Adding a server to Antigravity when its file does not exist yet, with a follow-up that fails: the file
// is created and deleted again; with an existing file the old bytes come back.
TEST_F(McpChainToolsTest, AntigravityAddWithFailingFollowUpPutsTheFileBack) {
  model::McpServer server = make_tool_server("s", {AppType::Agy, AppType::Kimi});
  fail_mcp_writes();
  const std::string db_error = save_error(server);

  try {
    run_mcp_upsert_chain(db, server, nullptr);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), db_error);
  }
  EXPECT_FALSE(sfs::exists(agy));
  EXPECT_FALSE(sfs::exists(kimi));

  const std::string before = "{\n  \"mcpServers\": {\"s\": {\"command\": \"old\", \"timeout\": 5, \"disabled\": true}}\n}";
  write_file(agy, before);
  EXPECT_THROW(run_mcp_upsert_chain(db, server, nullptr), AppError);
  EXPECT_EQ(read_file(agy), before);
}

// Another program rewrites Antigravity's file after the chain wrote it; when the database save then fails,
// the file is left as the other program wrote it and the error names both failures.
TEST_F(McpChainToolsTest, FileRewrittenInBetweenIsKeptAndTheMessageNamesBothFailures) {
  model::McpServer server = make_tool_server("s", {AppType::Agy, AppType::Dsh});
  McpChainSteps steps = default_mcp_chain_steps();
  steps.of(AppType::Dsh) = [&](const McpNodeWrite&, const Continuation& rest) {
    write_file(agy, "{\"mcpServers\": {}, \"theirs\": true}");
    rest();
  };
  fail_mcp_writes();
  const std::string db_error = save_error(server);
  try {
    run_mcp_upsert_chain(db, server, nullptr, false, steps);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Message);
    const std::string p = path_display(agy);
    EXPECT_EQ(e.display(),
              fmt::format("Config update failed ({}); restoring {} also failed: 并发冲突: Config changed after ZQ Varnel "
                          "wrote it; refusing to roll back {}",
                          db_error, p, p));
  }
  EXPECT_EQ(read_file(agy), "{\"mcpServers\": {}, \"theirs\": true}");
}

// A failing guarded write returns its own error: nothing after it runs and its file is untouched.
TEST_F(McpChainToolsTest, FailingWriteStopsTheChainWithoutARestore) {
  const std::string before = "{\"mcpServers\": {}}";
  write_file(agy, before);
  model::McpServer server = make_tool_server("s", {AppType::Agy, AppType::Kimi}, R"({"type":"sse","url":"http://h/sse"})");
  try {
    run_mcp_upsert_chain(db, server, nullptr);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "配置错误: Antigravity supports stdio and streamable HTTP, not SSE");
  }
  EXPECT_EQ(read_file(agy), before);
  EXPECT_FALSE(sfs::exists(kimi));
  EXPECT_FALSE(row_exists("s"));
}

// The toggles of WorkBuddy and Antigravity: the flag update runs inside the file's guard and its row is
// the result; a failed update puts the file back.
TEST_F(McpChainToolsTest, TogglesOfWorkBuddyAndAntigravity) {
  model::McpServer server = make_tool_server("s", {});
  database::McpServerTable(db).save_mcp_server(server);

  auto row = toggle_mcp_chain_app(db, server, AppType::WorkBuddy, true);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->apps_.workbuddy_);
  EXPECT_TRUE(servers_of(workbuddy).as_object().contains("s"));
  row = toggle_mcp_chain_app(db, server, AppType::Agy, true);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->apps_.agy_);
  row = toggle_mcp_chain_app(db, server, AppType::Agy, false);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->apps_.agy_);
  EXPECT_EQ(servers_of(agy).at("s").at("disabled"), json::value(true));

  const std::string agy_before = read_file(agy);
  const std::string workbuddy_before = read_file(workbuddy);
  fail_mcp_writes();
  EXPECT_THROW(toggle_mcp_chain_app(db, server, AppType::Agy, true), AppError);
  EXPECT_THROW(toggle_mcp_chain_app(db, server, AppType::WorkBuddy, false), AppError);
  EXPECT_EQ(read_file(agy), agy_before);
  EXPECT_EQ(read_file(workbuddy), workbuddy_before);  // the entry stays in place
}

// The delete chain: Antigravity, Oh My Pi and Kimi Code lose the entry and the row goes last; a failing
// delete puts all three files back.
TEST_F(McpChainToolsTest, DeleteChainRemovesTheEntriesOrPutsThemBack) {
  model::McpServer server = make_tool_server("s", {AppType::Agy, AppType::Omp, AppType::Kimi});
  run_mcp_upsert_chain(db, server, nullptr);
  const sfs::path omp = get_omp_mcp_path();
  const std::string agy_before = read_file(agy), omp_before = read_file(omp), kimi_before = read_file(kimi);

  {
    auto conn = db.lock_conn();
    database::exec(conn, "CREATE TRIGGER t_del BEFORE DELETE ON mcp_servers BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  }
  EXPECT_THROW(run_mcp_delete_chain(db, server), AppError);
  EXPECT_EQ(read_file(agy), agy_before);
  EXPECT_EQ(read_file(omp), omp_before);
  EXPECT_EQ(read_file(kimi), kimi_before);
  {
    auto conn = db.lock_conn();
    database::exec(conn, "DROP TRIGGER t_del;");
  }
  run_mcp_delete_chain(db, server);
  EXPECT_FALSE(servers_of(agy).as_object().contains("s"));
  EXPECT_FALSE(servers_of(omp).as_object().contains("s"));
  EXPECT_FALSE(servers_of(kimi).as_object().contains("s"));
  EXPECT_FALSE(row_exists("s"));
}

// An upsert that changes the definition and switches Oh My Pi off parks its entry with the new definition: the entry
// written before is matched against the stored definition, not the new one.
TEST_F(McpChainToolsTest, OhMyPiEntryIsParkedWithTheNewSpec) {
  model::McpServer old = make_tool_server("s", {AppType::Omp});
  run_mcp_upsert_chain(db, old, nullptr);
  model::McpServer server = make_tool_server("s", {}, R"({"command":"uvx"})");
  run_mcp_upsert_chain(db, server, &old);
  const json::value doc = json::parse(read_file(get_omp_mcp_path()));
  EXPECT_EQ(doc.at("mcpServers").at("s").at("command"), json::value("uvx"));
  EXPECT_EQ(doc.at("mcpServers").at("s").at("enabled"), json::value(false));
  EXPECT_EQ(json::to_compact(doc.at("disabledServers")), R"(["s"])");
  EXPECT_EQ(*database::McpServerTable(db).get_all_mcp_servers().rows.find("s"), server);
}

// The terminal step with Copilot CLI: its file is written inside every node's guard, and a failing save
// puts it back with the others; a delete removes its entry with the row.
TEST_F(McpChainToolsTest, CopilotTerminalStepJoinsTheRestores) {
  const std::string codebuddy_before = "{\"mcpServers\": {\"keep\": {\"command\": \"k\"}}}";
  const std::string copilot_before = "{\n  \"mcpServers\": {}\n}";
  write_file(codebuddy, codebuddy_before);
  write_file(copilot, copilot_before);
  model::McpServer server = make_tool_server("s", {AppType::CodeBuddy, AppType::Copilot});
  {
    auto conn = db.lock_conn();
    database::exec(conn, "CREATE TRIGGER t_ins BEFORE INSERT ON mcp_servers BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  }
  try {
    run_mcp_upsert_chain(db, server, nullptr);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
  }
  EXPECT_EQ(read_file(codebuddy), codebuddy_before);
  EXPECT_EQ(read_file(copilot), copilot_before);
  {
    auto conn = db.lock_conn();
    database::exec(conn, "DROP TRIGGER t_ins;");
  }

  run_mcp_upsert_chain(db, server, nullptr);
  EXPECT_TRUE(servers_of(codebuddy).as_object().contains("s"));
  EXPECT_TRUE(servers_of(copilot).as_object().contains("s"));
  auto row = toggle_mcp_chain_app(db, server, AppType::Copilot, false);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->apps_.copilot_);

  run_mcp_delete_chain(db, *row);
  EXPECT_FALSE(servers_of(codebuddy).as_object().contains("s"));
  EXPECT_FALSE(row_exists("s"));
}

// A fault in a later node puts every earlier file back. The next operation recovers Antigravity's lock
// with the warning, but stops at CodeBuddy, whose lock stays poisoned (a lock of the test's own here, so
// the program's stays usable for the other tests).
TEST_F(McpChainToolsTest, FaultLeavesOnlyCodeBuddyLockPoisoned) {
  UnrecoverableLock codebuddy_lock;
  McpChainSteps steps = default_mcp_chain_steps();
  steps.of(AppType::CodeBuddy) = [&](const McpNodeWrite& w, const Continuation& rest) {
    codebuddy_mcp_chain_step_under(codebuddy_lock, w.id, w.definition, rest);
  };
  McpChainSteps faulty = steps;
  faulty.of(AppType::WorkBuddy) = [](const McpNodeWrite&, const Continuation&) { throw std::logic_error("fault"); };
  const std::string agy_before = "{\"mcpServers\": {}}";
  write_file(agy, agy_before);
  model::McpServer server = make_tool_server("s", {AppType::Agy, AppType::CodeBuddy, AppType::WorkBuddy});

  EXPECT_THROW(run_mcp_upsert_chain(db, server, nullptr, false, faulty), std::logic_error);
  EXPECT_EQ(read_file(agy), agy_before);
  EXPECT_FALSE(sfs::exists(codebuddy));
  EXPECT_FALSE(row_exists("s"));

  testing::LogCapture logs;
  try {
    run_mcp_upsert_chain(db, server, nullptr, false, steps);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "poisoned lock: another task failed inside");
  }
  EXPECT_TRUE(logs.has_warning_containing("Recovered file operation lock after a panic"));
  EXPECT_EQ(read_file(agy), agy_before);
  EXPECT_FALSE(row_exists("s"));
}

// The named guarded edits: Antigravity's nodes continue their chain at the next position; the toggles
// answer the row as the flag update read it back.
TEST_F(McpChainToolsTest, NamedAntigravityAndWorkBuddyEdits) {
  model::McpServer server = make_tool_server("s", {AppType::Agy, AppType::Kimi, AppType::Omp});
  McpChain upsert = build_mcp_upsert_chain(db, server, nullptr);
  agy_mcp_upsert_chain_step(upsert, server.id_, AgyMcpMode::Upsert, &server.server_);
  EXPECT_EQ(servers_of(agy).at("s").at("disabled"), json::value(false));
  EXPECT_TRUE(servers_of(kimi).as_object().contains("s"));
  EXPECT_TRUE(servers_of(get_omp_mcp_path()).as_object().contains("s"));
  EXPECT_TRUE(row_exists("s"));

  auto row = workbuddy_mcp_toggle_chain_step(db, "s", &server.server_);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->apps_.workbuddy_);
  EXPECT_TRUE(servers_of(workbuddy).as_object().contains("s"));
  row = agy_mcp_toggle_chain_step(db, "s", true, &server.server_);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->apps_.agy_);
  EXPECT_EQ(servers_of(agy).at("s").at("disabled"), json::value(true));

  McpChain del = build_mcp_delete_chain(db, server);
  agy_mcp_delete_chain_step(del, server.id_, AgyMcpMode::Remove);
  EXPECT_FALSE(servers_of(agy).as_object().contains("s"));
  EXPECT_FALSE(servers_of(kimi).as_object().contains("s"));
  EXPECT_FALSE(servers_of(get_omp_mcp_path()).as_object().contains("s"));
  EXPECT_FALSE(row_exists("s"));
}

// DeepSeek Harness's write plan sits between Kimi Code and CodeBuddy: a failing save puts its profile
// files back with the others; without the failure the entry goes in and a delete takes it out again.
TEST_F(McpChainToolsTest, DeepSeekHarnessProfilesJoinTheRestores) {
  const sfs::path web = home / ".dsh/profiles/web/cordis.patch.yml";
  const sfs::path desktop = home / ".dsh/profiles/desktop/cordis.patch.yml";
  const std::string web_before = "# mine\n- {id: a}   # keep\n";
  write_file(web, web_before);
  model::McpServer server = make_tool_server("s", {AppType::Kimi, AppType::Dsh, AppType::WorkBuddy});
  fail_mcp_writes();
  EXPECT_THROW(run_mcp_upsert_chain(db, server, nullptr), AppError);
  EXPECT_EQ(read_file(web), web_before);
  EXPECT_FALSE(sfs::exists(desktop));
  EXPECT_FALSE(sfs::exists(kimi));
  EXPECT_FALSE(sfs::exists(workbuddy));
  {
    auto conn = db.lock_conn();
    database::exec(conn, "DROP TRIGGER t_ins; DROP TRIGGER t_upd; DROP TRIGGER t_del;");
  }

  run_mcp_upsert_chain(db, server, nullptr);
  EXPECT_NE(read_file(web).find("zq-varnel-mcp-s"), std::string::npos) << read_file(web);
  run_mcp_delete_chain(db, server);
  EXPECT_EQ(read_file(web), web_before);
  EXPECT_FALSE(row_exists("s"));
}

// WorkBuddy's standalone guarded write: the entry is written with nothing after it; a write that fails
// (a connector's entry) returns its own error and leaves the file as it was.
TEST_F(McpChainToolsTest, WorkBuddyStandaloneWrite) {
  const json::value definition = json::parse(R"({"type":"streamable-http","url":"http://h/mcp"})");
  sync_server_to_workbuddy("s", &definition);
  EXPECT_EQ(servers_of(workbuddy).at("s").at("type"), json::value("http"));

  const std::string before = "{\"mcpServers\": {\"c\": {\"managedBy\": \"connector\"}}}";
  write_file(workbuddy, before);
  try {
    sync_server_to_workbuddy("c", &definition);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "无效输入: WorkBuddy MCP server 'c' is managed by a WorkBuddy connector");
  }
  EXPECT_EQ(read_file(workbuddy), before);
}

// Oh My Pi refuses to delete an entry changed by hand; Antigravity, written before it, is put back.
TEST_F(McpChainToolsTest, DeleteStopsAtAHandChangedOhMyPiEntry) {
  model::McpServer server = make_tool_server("s", {AppType::Agy, AppType::Omp});
  run_mcp_upsert_chain(db, server, nullptr);
  const sfs::path omp = get_omp_mcp_path();
  write_file(omp, "{\"mcpServers\": {\"s\": {\"command\": \"changed\", \"enabled\": true}}}\n");
  const std::string agy_before = read_file(agy);
  try {
    run_mcp_delete_chain(db, server);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "无效输入: Oh My Pi MCP 's' changed outside ZQ Varnel; native configuration preserved");
  }
  EXPECT_EQ(read_file(agy), agy_before);
  EXPECT_TRUE(row_exists("s"));
}

// Pi and ZCode take their chain positions: Pi's file is written before the row and put back when the save
// fails; ZCode, not installed, writes nothing and lets the chain go on.
TEST_F(McpChainToolsTest, PiJoinsTheChainAndZCodeNotInstalledIsPassedThrough) {
  sfs::create_directories(tools::get_pi_agent_dir());
  const std::optional<sfs::path> pi = get_pi_mcp_path();
  ASSERT_TRUE(pi);
  const std::string pi_before = "{\n    \"mcpServers\": {\"other\": {\"command\": \"x\"}}\n}\n";
  write_file(*pi, pi_before);
  model::McpServer server = make_tool_server("s", {AppType::Pi, AppType::ZCode, AppType::Kimi});

  fail_mcp_writes();
  EXPECT_THROW(run_mcp_upsert_chain(db, server, nullptr), AppError);
  EXPECT_EQ(read_file(*pi), pi_before);
  EXPECT_FALSE(sfs::exists(kimi));
  {
    auto conn = db.lock_conn();
    database::exec(conn, "DROP TRIGGER t_ins; DROP TRIGGER t_upd; DROP TRIGGER t_del;");
  }
  run_mcp_upsert_chain(db, server, nullptr);
  EXPECT_TRUE(servers_of(*pi).as_object().contains("s"));
  EXPECT_TRUE(servers_of(*pi).as_object().contains("other"));
  EXPECT_TRUE(servers_of(kimi).as_object().contains("s"));
  EXPECT_TRUE(row_exists("s"));
}

}  // namespace
}  // namespace vellmar::mcp
