// The MCP write chains over small real file-writing steps (one file and one lock per tool) and a real
// database: which nodes run and in what order, what each is asked to write, the database write last, and
// the restores innermost first.
#include "services/mcp/chains.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_write.h"
#include "core/paths.h"
#include "database/dao/mcp.h"
#include "database/database.h"
#include "model/mcp_server.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace vellmar::mcp {
using namespace vellmar::services::mcp;
using namespace vellmar::tools;
namespace {

namespace sfs = std::filesystem;
using model::AppType;
using testing::read_file;
using testing::write_file;

const char* mode_name(McpEntryMode m) {
  switch (m) {
    case McpEntryMode::Write: return "write";
    case McpEntryMode::Disable: return "disable";
    case McpEntryMode::Remove: return "remove";
  }
  return "?";
}

model::McpServer make_server(std::string id, std::initializer_list<AppType> apps, std::string_view definition = R"({"command":"npx"})") {
  model::McpServer s;
  s.id_ = id;
  s.name_ = id;
  s.server_ = json::parse(definition);
  for (AppType a : apps) *model::app_flag(s.apps_, a) = true;
  return s;
}

// The nine node tools and Copilot CLI, each with a file in the temp home and a lock of its own.
struct TestTool {
  live::FileOpsLock lock;
  sfs::path path;
  std::optional<AppError> path_error;
  bool panic_in_write = false;
};

class McpChainTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  std::map<AppType, TestTool> tools;
  std::vector<std::string> events;  // "app mode definition expected" per write, "unwind app" per failure passing out
  std::mutex events_mutex;
  McpChainSteps steps;

  McpChainTest() {
    for (AppType app : MCP_UPSERT_CHAIN_ORDER) tools[app].path = home / fmt::format("{}.json", model::as_str(app));
    tools[AppType::Copilot].path = home / "copilot.json";
    for (AppType app : {AppType::Agy, AppType::Kimi, AppType::Dsh, AppType::CodeBuddy, AppType::WorkBuddy,
                        AppType::Omp, AppType::Copilot})
      steps.of(app) = file_step(app);
  }

  void event(std::string e) {
    std::lock_guard lock(events_mutex);
    events.push_back(std::move(e));
  }

  // A tool's step as the real ones are built: lock, path, guarded write, continuation inside. Its write
  // records what it was asked to do, and a failure passing out through it records the tools' files at
  // that moment (inner nodes have restored theirs; this one has not yet).
  McpChainStep file_step(AppType app) {
    return [this, app](const McpNodeWrite& w, const Continuation& rest) {
      TestTool& t = tools.at(app);
      guarded_mcp_step(
          t.lock,
          [&] {
            if (t.path_error) throw *t.path_error;
            return t.path;
          },
          [&](const sfs::path& p) {
            if (t.panic_in_write) throw std::logic_error("writer fault");
            std::string line = fmt::format("{} {} {} {}", model::as_str(app), mode_name(w.mode),
                                           w.definition ? json::to_compact(*w.definition) : "-",
                                           w.expected ? json::to_compact(*w.expected) : "-");
            event(line);
            fs::atomic_write(p, fmt::format("{}\n{}", w.id, line));
          },
          [&] {
            try {
              rest();
            } catch (...) {
              event(fmt::format("unwind {} {}", model::as_str(app), states()));
              throw;
            }
          });
    };
  }

  // Which tool files differ from what `seed` wrote: "kimi=new workbuddy=old ...".
  std::map<AppType, std::string> seeded;
  void seed(std::initializer_list<AppType> apps) {
    for (AppType a : apps) {
      std::string content = fmt::format("{{ \"own\" : \"{}\" }}\r\n\t", model::as_str(a));
      write_file(tools.at(a).path, content);
      seeded[a] = content;
    }
  }
  std::string states() {
    std::string out;
    for (auto& [a, content] : seeded) out += fmt::format("{}={} ", model::as_str(a), read_file(tools.at(a).path) == content ? "old" : "new");
    return out;
  }

  bool row_exists(const std::string& id) {
    return database::McpServerTable(db).get_all_mcp_servers().rows.find(id) != nullptr;
  }

  void fail_mcp_writes() {
    auto conn = db.lock_conn();
    database::exec(conn,
                   "CREATE TRIGGER t_ins BEFORE INSERT ON mcp_servers BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"
                   "CREATE TRIGGER t_upd BEFORE UPDATE ON mcp_servers BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"
                   "CREATE TRIGGER t_del BEFORE DELETE ON mcp_servers BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  }
};

// Which nodes run, in which order, with which mode and definition; the terminal step alone when none does.
TEST_F(McpChainTest, UpsertRunsTheEnabledAndFormerlyEnabledToolsInChainOrder) {
  struct Case {
    const char* name;
    std::vector<AppType> now;
    std::optional<std::vector<AppType>> before;
    bool omp_parked;
    std::vector<std::string> writes;
  };
  const std::string S = R"({"command":"npx"})";
  const std::string O = R"({"command":"old"})";
  std::vector<Case> cases = {
      {"only a simple app", {AppType::Claude}, std::nullopt, false, {}},
      {"kimi and workbuddy", {AppType::WorkBuddy, AppType::Kimi}, std::nullopt, false,
       {"kimi write " + S + " -", "workbuddy write " + S + " -"}},
      {"every node tool",
       {AppType::Omp, AppType::WorkBuddy, AppType::CodeBuddy, AppType::Dsh, AppType::Kimi, AppType::Agy,
        AppType::MCode, AppType::ZCode, AppType::Pi},
       std::nullopt, false,
       {"agy write " + S + " -", "kimi write " + S + " -", "dsh write " + S + " -", "codebuddy write " + S + " -",
        "workbuddy write " + S + " -", "omp write " + S + " " + S}},
      {"switched off: taken out of use",
       {},
       std::vector<AppType>{AppType::Agy, AppType::Kimi, AppType::Omp, AppType::Copilot},
       false,
       {"agy disable - -", "kimi remove - -", "omp disable " + S + " " + O}},
      {"omp parked entry of an existing server", {}, std::vector<AppType>{}, true, {"omp disable " + S + " " + O}},
      {"omp parked flag without a stored server", {}, std::nullopt, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    database::McpServerTable(db).delete_mcp_server("s");
    model::McpServer server = make_server("s", {});
    for (AppType a : c.now) *model::app_flag(server.apps_, a) = true;
    std::optional<model::McpServer> old;
    if (c.before) {
      old = make_server("s", {}, O);
      for (AppType a : *c.before) *model::app_flag(old->apps_, a) = true;
    }
    run_mcp_upsert_chain(db, server, old ? &*old : nullptr, c.omp_parked, steps);
    EXPECT_EQ(events, c.writes);
    ASSERT_TRUE(row_exists("s"));
    EXPECT_EQ(*database::McpServerTable(db).get_all_mcp_servers().rows.find("s"), server);
  }
}

TEST_F(McpChainTest, DeleteRunsTheEnabledToolsWithOmpBeforeKimiAndDeletesTheRowLast) {
  model::McpServer server = make_server("s", {AppType::WorkBuddy, AppType::CodeBuddy, AppType::Dsh, AppType::Kimi,
                                              AppType::Omp, AppType::Agy, AppType::Claude});
  database::McpServerTable(db).save_mcp_server(server);
  // Every node writes while the row still exists.
  steps.of(AppType::WorkBuddy) = [this, inner = file_step(AppType::WorkBuddy)](const McpNodeWrite& w, const Continuation& rest) {
    EXPECT_TRUE(row_exists("s"));
    inner(w, rest);
  };
  run_mcp_delete_chain(db, server, steps);
  const std::string S = R"({"command":"npx"})";
  EXPECT_EQ(events, (std::vector<std::string>{"agy remove - -", "omp remove " + S + " " + S, "kimi remove - -",
                                              "dsh remove - -", "codebuddy remove - -", "workbuddy remove - -"}));
  EXPECT_FALSE(row_exists("s"));
}

TEST_F(McpChainTest, EveryToolWritesBeforeTheRowIsSaved) {
  model::McpServer server = make_server("new", {AppType::Agy, AppType::Omp});
  for (AppType app : {AppType::Agy, AppType::Omp})
    steps.of(app) = [this, inner = file_step(app)](const McpNodeWrite& w, const Continuation& rest) {
      EXPECT_FALSE(row_exists("new"));
      inner(w, rest);
    };
  run_mcp_upsert_chain(db, server, nullptr, false, steps);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_TRUE(row_exists("new"));
}

// The edge case of the chains: the database save fails; WorkBuddy's file is put back first, then Kimi
// Code's, both byte for byte, and the error is the database's.
TEST_F(McpChainTest, FailingSaveRestoresEveryFileInnermostFirstAndReturnsTheDatabaseError) {
  seed({AppType::Kimi, AppType::WorkBuddy});
  fail_mcp_writes();
  model::McpServer server = make_server("s", {AppType::Kimi, AppType::WorkBuddy});
  try {
    run_mcp_upsert_chain(db, server, nullptr, false, steps);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
    EXPECT_NE(e.display().find("refused by test"), std::string::npos) << e.display();
  }
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], "unwind workbuddy kimi=new workbuddy=new ");
  EXPECT_EQ(events[3], "unwind kimi kimi=new workbuddy=old ");
  EXPECT_EQ(states(), "kimi=old workbuddy=old ");
  EXPECT_FALSE(row_exists("s"));
}

TEST_F(McpChainTest, FilesThatDidNotExistAreDeletedAgainWhenTheDeleteFails) {
  model::McpServer server = make_server("s", {AppType::Agy, AppType::Omp});
  database::McpServerTable(db).save_mcp_server(server);
  fail_mcp_writes();
  EXPECT_THROW(run_mcp_delete_chain(db, server, steps), AppError);
  EXPECT_EQ(events.size(), 4u);
  EXPECT_FALSE(sfs::exists(tools.at(AppType::Agy).path));
  EXPECT_FALSE(sfs::exists(tools.at(AppType::Omp).path));
  EXPECT_TRUE(row_exists("s"));
}

// A node whose path cannot be computed ends the chain there: nothing inside it runs, the outer nodes
// restore their files, and its error comes out unchanged.
TEST_F(McpChainTest, PathFailureStopsTheChainAndRestoresTheOuterNodes) {
  seed({AppType::Agy, AppType::Kimi});
  tools.at(AppType::Omp).path_error = AppError::message("Cannot resolve Oh My Pi agent directory: no home");
  model::McpServer server = make_server("s", {AppType::Agy, AppType::Kimi, AppType::Omp});
  try {
    run_mcp_upsert_chain(db, server, nullptr, false, steps);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "Cannot resolve Oh My Pi agent directory: no home");
  }
  EXPECT_EQ(states(), "kimi=old agy=old ");
  EXPECT_FALSE(row_exists("s"));
}

// A fault (not an AppError) in a later node: every earlier file is restored before it goes on, and the
// next operation on those tools recovers their locks with the warning.
TEST_F(McpChainTest, FaultInALaterNodeRestoresEarlierFilesAndLeavesTheLocksRecoverable) {
  seed({AppType::Agy, AppType::Kimi});
  tools.at(AppType::WorkBuddy).panic_in_write = true;
  model::McpServer server = make_server("s", {AppType::Agy, AppType::Kimi, AppType::WorkBuddy});
  EXPECT_THROW(run_mcp_upsert_chain(db, server, nullptr, false, steps), std::logic_error);
  EXPECT_EQ(states(), "kimi=old agy=old ");
  EXPECT_FALSE(row_exists("s"));

  tools.at(AppType::WorkBuddy).panic_in_write = false;
  testing::LogCapture logs;
  run_mcp_upsert_chain(db, server, nullptr, false, steps);
  EXPECT_TRUE(logs.has_warning_containing("Recovered file operation lock after a panic"));
  EXPECT_EQ(states(), "kimi=new agy=new ");
  EXPECT_TRUE(row_exists("s"));
}

TEST_F(McpChainTest, EntryPointsStartAtTheirTool) {
  model::McpServer all = make_server("s", {AppType::Agy, AppType::Omp, AppType::Kimi, AppType::Dsh,
                                           AppType::CodeBuddy, AppType::WorkBuddy});
  struct Case {
    const char* name;
    bool upsert;
    void (*entry)(const McpChain&);
    std::vector<std::string> tools;
  };
  std::vector<Case> cases = {
      {"delete from DeepSeek Harness", false, dispatch_mcp_json_target, {"dsh", "codebuddy", "workbuddy"}},
      {"delete from Pi", false, dispatch_mcp_delete_from_pi, {"agy", "omp", "kimi", "dsh", "codebuddy", "workbuddy"}},
      {"upsert from Kimi Code", true, dispatch_mcp_json_target_by_spec, {"kimi", "dsh", "codebuddy", "workbuddy", "omp"}},
      {"upsert from Pi", true, dispatch_mcp_upsert_from_pi, {"agy", "kimi", "dsh", "codebuddy", "workbuddy", "omp"}},
      {"upsert from WorkBuddy", true, dispatch_mcp_upsert_from_workbuddy, {"workbuddy", "omp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    database::McpServerTable(db).save_mcp_server(all);
    McpChain chain = c.upsert ? build_mcp_upsert_chain(db, all, nullptr, false, steps) : build_mcp_delete_chain(db, all, steps);
    c.entry(chain);
    std::vector<std::string> ran;
    for (const auto& e : events) ran.push_back(e.substr(0, e.find(' ')));
    EXPECT_EQ(ran, c.tools);
    EXPECT_EQ(row_exists("s"), c.upsert);
  }
}

// The terminal step: Copilot's save or delete when the server is (or, for a save, was) enabled for it;
// otherwise the database write alone (save) or Copilot's options clean-up with the row delete.
TEST_F(McpChainTest, TerminalStepChoosesTheCopilotVariantByFlags) {
  std::vector<std::string> terminal;
  steps.copilot_save = [&](const database::Database& d, const model::McpServer& s) {
    terminal.push_back("copilot save");
    database::McpServerTable(d).save_mcp_server(s);
  };
  steps.copilot_delete = [&](const database::Database& d, std::string_view id) {
    terminal.push_back("copilot delete");
    database::McpServerTable(d).delete_mcp_server(id);
  };
  steps.copilot_remove = [&](const database::Database& d, std::string_view id) {
    terminal.push_back("copilot remove");
    database::McpServerTable(d).delete_mcp_server(id);
  };
  model::McpServer plain = make_server("s", {AppType::Kimi});
  model::McpServer with_copilot = make_server("s", {AppType::Kimi, AppType::Copilot});

  run_mcp_upsert_chain(db, plain, nullptr, false, steps);
  run_mcp_upsert_chain(db, with_copilot, &plain, false, steps);
  run_mcp_upsert_chain(db, plain, &with_copilot, false, steps);
  run_mcp_delete_chain(db, plain, steps);
  database::McpServerTable(db).save_mcp_server(with_copilot);
  run_mcp_delete_chain(db, with_copilot, steps);
  EXPECT_EQ(terminal, (std::vector<std::string>{"copilot save", "copilot save", "copilot remove", "copilot delete"}));
  EXPECT_FALSE(row_exists("s"));
}

TEST_F(McpChainTest, ToggleWritesTheEntryAndUpdatesTheFlagInsideTheGuard) {
  model::McpServer server = make_server("s", {AppType::WorkBuddy});
  database::McpServerTable(db).save_mcp_server(server);

  auto row = toggle_mcp_chain_app(db, server, AppType::Kimi, true, steps);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->apps_.kimi_);
  row = toggle_mcp_chain_app(db, server, AppType::Agy, false, steps);
  row = toggle_mcp_chain_app(db, server, AppType::Omp, false, steps);
  const std::string S = R"({"command":"npx"})";
  EXPECT_EQ(events, (std::vector<std::string>{"kimi write " + S + " -", "agy disable - -",
                                              "omp disable " + S + " " + S}));

  // A tool without a writer only changes the flag; an unknown id gives no row.
  events.clear();
  row = toggle_mcp_chain_app(db, server, AppType::Pi, true, steps);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->apps_.pi_);
  EXPECT_FALSE(toggle_mcp_chain_app(db, make_server("ghost", {}), AppType::Kimi, true, steps));
  EXPECT_EQ(events.size(), 1u);

  try {
    toggle_mcp_chain_app(db, server, AppType::Codex, true, steps);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput);
  }
}

TEST_F(McpChainTest, FailingFlagUpdateRestoresTheToolFile) {
  model::McpServer server = make_server("s", {AppType::WorkBuddy, AppType::Kimi});
  database::McpServerTable(db).save_mcp_server(server);
  seed({AppType::WorkBuddy, AppType::Kimi});
  fail_mcp_writes();
  EXPECT_THROW(toggle_mcp_chain_app(db, server, AppType::WorkBuddy, false, steps), AppError);
  EXPECT_THROW(toggle_mcp_chain_app(db, server, AppType::Kimi, true, steps), AppError);
  EXPECT_EQ(states(), "kimi=old workbuddy=old ");
  EXPECT_EQ(*database::McpServerTable(db).get_all_mcp_servers().rows.find("s"), server);
}

// Two chains that visit Oh My Pi, Kimi Code and WorkBuddy in opposite orders, run at the same time over
// and over, both finish: whole chain operations do not interleave their tool locks.
TEST_F(McpChainTest, OppositeChainsOnTwoThreadsDoNotDeadlock) {
  const auto apps = {AppType::Omp, AppType::Kimi, AppType::Dsh, AppType::WorkBuddy};
  model::McpServer a = make_server("a", apps);
  model::McpServer b = make_server("b", apps);
  std::atomic<int> done{0};
  std::thread upserts([&] {
    for (int i = 0; i < 40; ++i) run_mcp_upsert_chain(db, a, nullptr, false, steps);
    ++done;
  });
  std::thread deletes([&] {
    for (int i = 0; i < 40; ++i) {
      database::McpServerTable(db).save_mcp_server(b);
      run_mcp_delete_chain(db, b, steps);
    }
    ++done;
  });
  upserts.join();
  deletes.join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_TRUE(row_exists("a"));
  EXPECT_FALSE(row_exists("b"));
}

}  // namespace
}  // namespace vellmar::mcp
