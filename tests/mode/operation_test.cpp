// Journaled live operations on real files: plans, the operation's steps and failures, recovery after a
// process killed at each step, the per-application lock, and publishing into the settings and database.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/paths.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "formats/live_patch_error.h"
#include "live/first_write_backup.h"
#include "mode/operation.h"
#include "mode/publish.h"
#include "mode/revisions.h"
#include "platform/credentials.h"
#include "settings/settings_store.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vellmar::mode {
namespace {

namespace sfs = std::filesystem;
using vellmar::testing::LogCapture;
using vellmar::testing::read_file;
using vellmar::testing::TempDir;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;

// An edit that sets the file to `content` (none: removes it).
LiveFileEdit set_to(const sfs::path& path, std::optional<std::string> content, bool owner_only = false) {
  return {path, owner_only, [content](const sfs::path&, const std::optional<std::string>&) { return content; }};
}

// An edit that appends `suffix` to whatever the file holds.
LiveFileEdit append(const sfs::path& path, std::string suffix) {
  return {path, false, [suffix](const sfs::path&, const std::optional<std::string>& cur) {
            return std::optional<std::string>(cur.value_or("") + suffix);
          }};
}

// Staged copies left in a folder.
std::vector<std::string> temp_files_in(const sfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : sfs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(e.path().filename().string());
  return out;
}

// A publish step that records its targets, and can be told to fail.
struct Publishes {
  std::vector<PendingTarget> calls;
  bool fail = false;
  PublishStep step() {
    return [this](const PendingTarget& t) {
      calls.push_back(t);
      if (fail) throw AppError::message("db down");
    };
  }
};

// The in-process probe: an action the test sets for the operation's named points.
std::function<void(std::string_view)>& probe_action() {
  static std::function<void(std::string_view)> action;
  return action;
}
void call_probe_action(std::string_view point) {
  if (probe_action()) probe_action()(point);
}
struct ProbeScope {
  explicit ProbeScope(std::function<void(std::string_view)> action) {
    probe_action() = std::move(action);
    set_live_operation_probe(&call_probe_action);
  }
  ~ProbeScope() {
    set_live_operation_probe(nullptr);
    probe_action() = nullptr;
  }
};

TEST(LiveFilePlan, DigestsAndUnchangedPlans) {
  const std::string digest_a = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";  // SHA-256 of "a"
  struct Case {
    std::optional<std::string> current, next;
    bool unchanged;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt, true},
           {"a", "a", true},
           {std::nullopt, "a", false},
           {"a", std::nullopt, false},
           {"a", "b", false},
       }) {
    SCOPED_TRACE(c.current.value_or("<none>") + " -> " + c.next.value_or("<none>"));
    FilePlan plan = plan_live_edit(set_to("/x/f.json", c.next), c.current);
    EXPECT_EQ(plan.is_unchanged(), c.unchanged);
    EXPECT_EQ(plan.pre_digest_, c.current ? std::optional<std::string>(digest_a) : std::nullopt);
    EXPECT_EQ(plan.planned_, c.next);
    EXPECT_EQ(plan.current_, c.current);
  }

  TempDir dir;
  write_file(dir / "f.json", "a");
  FilePlan read = plan_live_edit(append(dir / "f.json", "+"));
  EXPECT_EQ(read.pre_digest_, digest_a);
  EXPECT_EQ(read.planned_, "a+");
  EXPECT_EQ(error_of([&] { plan_live_edit(append(dir.path(), "+")); }).kind(), AppError::Kind::Io);  // a folder

  // staging: beside the file, owner-only when private; a removal stages nothing
  std::optional<sfs::path> staged = stage_planned_content(plan_live_edit(set_to(dir / "new.json", "s", true), std::nullopt));
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->parent_path(), dir.path());
  EXPECT_EQ(read_file(*staged), "s");
  EXPECT_EQ(mode_of(*staged), 0600u);
  EXPECT_FALSE(sfs::exists(dir / "new.json"));
  EXPECT_FALSE(stage_planned_content(plan_live_edit(set_to(dir / "f.json", std::nullopt), "a")));
}

TEST(LiveOperation, WritesFilesPublishesAndClearsTheIntent) {
  TempDir tmp;
  const sfs::path state_dir = tmp / "state";
  const sfs::path a = tmp / "a.json", b = tmp / "b.json", c = tmp / "c.json", d = tmp / "d.json";
  write_file(a, "old-a");
  sfs::permissions(a, sfs::perms(0644));
  write_file(c, "same");
  write_file(d, "old-d");
  PendingTarget target{.pointer_ = "p1", .state_ = ModeState{Mode::Direct}};

  std::optional<Pending> seen;  // the intent as the publish step finds it
  Publishes publishes;
  PublishStep step = [&](const PendingTarget& t) {
    seen = read_live_operation_state(state_dir, "claude");
    publishes.step()(t);
  };
  AppOperationGuard guard = lock_app_operation("claude");
  LiveOperationReport report = execute_live_operation(
      state_dir, guard, "switch",
      {append(a, "+new"), set_to(b, "new-b", true), set_to(c, "same"), set_to(d, std::nullopt), set_to(tmp / "e", std::nullopt)},
      target, step);

  EXPECT_FALSE(report.recovery_);
  EXPECT_EQ(report.written_, (std::vector<std::string>{a.string(), b.string(), d.string()}));
  EXPECT_EQ(read_file(a), "old-a+new");
  EXPECT_EQ(mode_of(a), 0644u);  // a rewrite keeps the file's mode
  EXPECT_EQ(read_file(b), "new-b");
  EXPECT_EQ(mode_of(b), 0600u);
  EXPECT_FALSE(sfs::exists(d));
  ASSERT_EQ(publishes.calls.size(), 1u);
  EXPECT_EQ(publishes.calls[0], target);

  // while publishing, the intent names the changed files only, with their digests and copies
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->op_, "switch");
  EXPECT_TRUE(seen->published_);
  EXPECT_EQ(seen->target_, target);
  ASSERT_EQ(seen->files_.size(), 3u);
  EXPECT_FALSE(seen->files_[1].pre_);
  EXPECT_FALSE(seen->files_[2].planned_);
  EXPECT_FALSE(seen->files_[2].staged_);

  EXPECT_FALSE(read_live_operation_state(state_dir, "claude"));
  EXPECT_TRUE(temp_files_in(tmp.path()).empty());

  // first-write backups of the files as they were, owner-only
  const sfs::path backups = live::live_first_write_backup_dir(state_dir);
  EXPECT_EQ(read_file(backups / live::first_write_backup_name(a)), "old-a");
  EXPECT_EQ(read_file(backups / live::first_write_backup_name(d)), "old-d");
  EXPECT_FALSE(sfs::exists(backups / live::first_write_backup_name(b)));  // did not exist: only its marker
  EXPECT_EQ(read_file(backups / (live::first_write_backup_name(b) + ".source")), b.string());
  EXPECT_EQ(mode_of(backups / live::first_write_backup_name(a)), 0600u);
  EXPECT_EQ(mode_of(backups), 0700u);
}

TEST(LiveOperation, NothingToChangeOnlyPublishes) {
  TempDir tmp;
  write_file(tmp / "a.json", "same");
  Publishes publishes;
  AppOperationGuard guard = lock_app_operation("codex");
  LiveOperationReport report = execute_live_operation(tmp / "state", guard, "apply",
                                                      {set_to(tmp / "a.json", "same"), set_to(tmp / "gone", std::nullopt)},
                                                      PendingTarget{.pointer_ = "p"}, publishes.step());
  EXPECT_TRUE(report.written_.empty());
  EXPECT_EQ(publishes.calls.size(), 1u);
  EXPECT_FALSE(sfs::exists(tmp / "state"));  // no intent was ever written
  EXPECT_TRUE(temp_files_in(tmp.path()).empty());
}

TEST(LiveOperation, AnEditErrorWritesNothing) {
  TempDir tmp;
  write_file(tmp / "a.json", "old");
  LiveFileEdit broken{tmp / "b.json", false, [](const sfs::path& p, const std::optional<std::string>&) -> std::optional<std::string> {
                        throw formats::LivePatchError::shape(p.string(), {"env"}, "对象");
                      }};
  Publishes publishes;
  AppOperationGuard guard = lock_app_operation("claude");
  AppError e = error_of([&] {
    execute_live_operation(tmp / "state", guard, "switch", {append(tmp / "a.json", "+"), broken}, {}, publishes.step());
  });
  EXPECT_EQ(e.display(), formats::LivePatchError::shape((tmp / "b.json").string(), {"env"}, "对象").into_app_error().display());
  EXPECT_EQ(read_file(tmp / "a.json"), "old");
  EXPECT_TRUE(publishes.calls.empty());
  EXPECT_TRUE(temp_files_in(tmp.path()).empty());
}

// A file changed by someone else after planning is planned again on its new content.
TEST(LiveOperation, AFileChangedAfterPlanningIsPlannedAgain) {
  TempDir tmp;
  const sfs::path a = tmp / "a.json";
  write_file(a, "old");
  ProbeScope probe([&](std::string_view point) {
    if (point == "intent-saved") write_file(a, "theirs");
  });
  Publishes publishes;
  AppOperationGuard guard = lock_app_operation("claude");
  LiveOperationReport report = execute_live_operation(tmp / "state", guard, "switch", {append(a, "+ours")}, {}, publishes.step());
  EXPECT_EQ(read_file(a), "theirs+ours");
  EXPECT_EQ(report.written_, std::vector<std::string>{a.string()});
  EXPECT_TRUE(temp_files_in(tmp.path()).empty());
  EXPECT_FALSE(read_live_operation_state(tmp / "state", "claude"));
}

// A file that keeps changing fails on the fourth mismatch. Before any replacement the operation leaves
// nothing behind; after one, the intent stays and recovery completes the rest, keeping the contested file.
TEST(LiveOperation, AFileThatKeepsChangingIsAConflict) {
  for (std::size_t contested : {0u, 1u}) {
    SCOPED_TRACE(contested);
    TempDir tmp;
    const sfs::path state_dir = tmp / "state";
    const std::vector<sfs::path> files = {tmp / "a.json", tmp / "b.json"};
    write_file(files[0], "old-a");
    write_file(files[1], "old-b");
    int calls = 0;
    // Every re-plan of the contested file finds it changed again by "someone else".
    LiveFileEdit restless{files[contested], false, [&](const sfs::path& p, const std::optional<std::string>& cur) {
                            if (calls++ > 0) write_file(p, "theirs-" + std::to_string(calls));
                            return std::optional<std::string>(cur.value_or("") + "+ours");
                          }};
    std::vector<LiveFileEdit> edits = {append(files[0], "+ours"), append(files[1], "+ours")};
    edits[contested] = restless;
    ProbeScope probe([&](std::string_view point) {
      if (point == (contested == 0 ? "intent-saved" : "after-replace:0")) write_file(files[contested], "theirs-0");
    });
    Publishes publishes;
    AppOperationGuard guard = lock_app_operation("claude");
    AppError e = error_of([&] { execute_live_operation(state_dir, guard, "switch", edits, {}, publishes.step()); });
    EXPECT_EQ(e.kind(), AppError::Kind::Conflict);
    EXPECT_EQ(e.display(), "并发冲突: " + files[contested].string() + " 在写入过程中一直被其他程序修改");
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(read_file(files[contested]), "theirs-4");
    EXPECT_TRUE(publishes.calls.empty());

    if (contested == 0) {
      EXPECT_EQ(read_file(files[1]), "old-b");
      EXPECT_FALSE(read_live_operation_state(state_dir, "claude"));
      EXPECT_TRUE(temp_files_in(tmp.path()).empty());
    } else {
      EXPECT_EQ(read_file(files[0]), "old-a+ours");
      ASSERT_TRUE(read_live_operation_state(state_dir, "claude"));
      std::optional<RecoveryOutcome> outcome = recover_pending_operation(state_dir, guard, publishes.step());
      EXPECT_EQ(outcome, (RecoveryOutcome{RecoveryKind::RolledForwardExcept, {files[1].string()}}));
      EXPECT_EQ(read_file(files[1]), "theirs-4");
      EXPECT_EQ(publishes.calls.size(), 1u);
      EXPECT_TRUE(temp_files_in(tmp.path()).empty());
    }
  }
}

// A failed publish step leaves the files written and the intent for the next recovery, which publishes
// again; a write attempted then is refused once, and the next one goes on.
TEST(LiveOperation, PublishFailureIsCompletedBeforeTheNextWrite) {
  TempDir tmp;
  const sfs::path state_dir = tmp / "state";
  write_file(tmp / "a.json", "old");
  Publishes publishes;
  publishes.fail = true;
  AppOperationGuard guard = lock_app_operation("gemini");
  const PendingTarget target{.pointer_ = "p2"};
  EXPECT_EQ(error_display([&] {
              execute_live_operation(state_dir, guard, "switch", {set_to(tmp / "a.json", "new")}, target, publishes.step());
            }),
            "文件已写入，但状态更新失败，将在下次操作或启动时补完: db down");
  EXPECT_EQ(read_file(tmp / "a.json"), "new");
  ASSERT_TRUE(read_live_operation_state(state_dir, "gemini"));

  publishes.fail = false;
  LogCapture logs;
  AppError refused = error_of([&] { recover_before_write(state_dir, guard, publishes.step()); });
  EXPECT_EQ(refused.key(), "live.recovered_before_write");
  EXPECT_EQ(refused.zh(), "上一次没做完的写入刚刚补完，当前状态已经变了。这次什么都没改，请重新操作一次");
  EXPECT_EQ(refused.en(),
            "An unfinished write from last time was just completed, so the current state has changed. Nothing was "
            "changed this time; please try again");
  EXPECT_EQ(publishes.calls.size(), 2u);
  EXPECT_EQ(publishes.calls[1], target);
  EXPECT_FALSE(read_live_operation_state(state_dir, "gemini"));
  const std::vector<std::string> lines = logs.all();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[gemini] 写入前补完了上一次的操作: RolledForward"), lines.end());

  EXPECT_NO_THROW(recover_before_write(state_dir, guard, publishes.step()));
  LiveOperationReport report =
      execute_live_operation(state_dir, guard, "switch", {set_to(tmp / "a.json", "newer")}, target, publishes.step());
  EXPECT_FALSE(report.recovery_);
  EXPECT_EQ(read_file(tmp / "a.json"), "newer");
}

// An application whose entry could not be read is not taken as settled: its recovery says so once.
TEST(LiveOperation, RecoveryOfAnUnreadableEntryFailsOnce) {
  TempDir tmp;
  write_file(tmp / "live-state.json", R"({"apps":{"claude":{"mode":"Proxy"},"codex":{"mode":"proxy"}}})");
  Publishes publishes;
  AppOperationGuard guard = lock_app_operation("claude");
  std::string text = error_display([&] { recover_pending_operation(tmp.path(), guard, publishes.step()); });
  EXPECT_TRUE(text.starts_with("live-state.json 中 claude 的记录曾无法读取（原文件另存为 live-state.json.corrupt-")) << text;
  EXPECT_FALSE(recover_pending_operation(tmp.path(), guard, publishes.step()));
  EXPECT_EQ(load_live_state(tmp.path()).apps_.count("claude"), 0u);
  EXPECT_EQ(load_live_state(tmp.path()).apps_.at("codex").mode_, Mode::Proxy);
}

TEST(LiveOperation, RecoveryOutcomeDebugText) {
  EXPECT_EQ(RecoveryOutcome{RecoveryKind::Discarded}.debug_text(), "Discarded");
  EXPECT_EQ(RecoveryOutcome{RecoveryKind::RolledForward}.debug_text(), "RolledForward");
  EXPECT_EQ((RecoveryOutcome{RecoveryKind::RolledForwardExcept, {"/a", "/b \"c\""}}.debug_text()),
            R"(RolledForwardExcept { paths: ["/a", "/b \"c\""] })");
  EXPECT_EQ((RecoveryOutcome{RecoveryKind::Abandoned, {}}.debug_text()), "Abandoned { paths: [] }");
}

// ---- the operation lock ----

// Operations of one application never overlap; those of two applications run at the same time.
TEST(AppOperationLock, SerialisesOneApplicationOnly) {
  TempDir tmp;
  const sfs::path state_dir = tmp / "state";
  std::mutex m;
  std::condition_variable cv;
  int in_publish = 0, most_at_once = 0;
  // Each publish waits (up to a limit) for a second operation to join it.
  auto meeting_step = [&](const PendingTarget&) {
    std::unique_lock lock(m);
    most_at_once = std::max(most_at_once, ++in_publish);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return in_publish == 2; });
    --in_publish;
  };
  auto run = [&](std::string app, std::string file) {
    if (app == "claude-desktop") {
      run_claude_desktop_live_operation(state_dir, "switch", {set_to(tmp / file, app)}, {}, meeting_step);
      return;
    }
    AppOperationGuard guard = lock_app_operation(app);
    execute_live_operation(state_dir, guard, "switch", {set_to(tmp / file, app)}, {}, meeting_step);
  };
  for (const auto& [first, second, together] : {std::tuple{"claude-desktop", "claude-desktop", false},
                                                std::tuple{"claude", "codex", true}}) {
    SCOPED_TRACE(std::string(first) + " + " + second);
    most_at_once = 0;
    std::thread t1(run, first, std::string(first) + "-1");
    std::thread t2(run, second, std::string(second) + "-2");
    t1.join();
    t2.join();
    EXPECT_EQ(most_at_once, together ? 2 : 1);
    EXPECT_EQ(read_file(tmp / (std::string(second) + "-2")), second);
    EXPECT_TRUE(list_apps_with_pending(state_dir).empty());
  }

  // a moved guard still holds the lock; the moved-from shell releases nothing
  std::optional<AppOperationGuard> outer = lock_app_operation("claude-desktop");
  AppOperationGuard moved = std::move(*outer);
  outer.reset();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    AppOperationGuard g = lock_app_operation("claude-desktop");
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got);
  { AppOperationGuard drop = std::move(moved); }
  waiter.join();
  EXPECT_TRUE(got);
}

// ---- with the real home, settings and database ----

class LiveOperationWithDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_settings_store_for_tests();
    platform::set_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    auto conn = db_.lock_conn();
    database::exec(conn.get(),
                   "INSERT INTO providers (id, app_type, name, settings_config, is_current) VALUES "
                   "('p', 'claude', 'P', '{}', 0), ('q', 'claude', 'Q', '{}', 1)");
  }
  void TearDown() override {
    set_live_operation_probe(nullptr);
    settings::reset_settings_store_for_tests();
    platform::set_credential_store(nullptr);
  }

  bool takeover_enabled() const { return database::ProxyConfigTable(db_).load_proxy_config_for_app("claude").enabled; }

  std::vector<LiveFileEdit> edits() const { return {set_to(a_, "new-a", true), set_to(b_, "new-b")}; }
  static PendingTarget target() {
    return PendingTarget{.state_ = ModeState{Mode::Proxy, false, "p", std::nullopt}, .written_ = Written{{"env"}, {}}};
  }

  // Runs `work` in a child process that is killed at the named point; the child must reach it.
  void kill_child_at(const std::string& point, const std::function<void()>& work) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      static std::string kill_point;
      kill_point = point;
      set_live_operation_probe([](std::string_view p) {
        if (p == kill_point) ::kill(::getpid(), SIGKILL);
      });
      try {
        work();
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " status " << status;
  }

  // The operation of the crash tests, in a child killed at `point`.
  void crash_operation_at(const std::string& point) {
    const std::filesystem::path db_path = db_.path();
    kill_child_at(point, [&] {
      database::Database db = database::Database::init(db_path);
      AppOperationGuard guard = lock_app_operation("claude");
      execute_live_operation(dir_, guard, "switch", edits(), target(), publish_step(db, dir_, "claude"));
    });
  }

  bool logged(const LogCapture& logs, const std::string& line) const {
    const std::vector<std::string> lines = logs.all();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  TempHome home_;
  database::Database db_ = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  const sfs::path dir_ = paths::app_data_dir();
  const sfs::path a_ = home_ / "tool" / "a.json";
  const sfs::path b_ = home_ / "tool" / "b.toml";
};

TEST_F(LiveOperationWithDatabase, PublishingIsRecordedEverywhereAndIdempotent) {
  database::ProxyConfigTable(db_).set_proxy_takeover_flags("claude", false, true);
  PendingTarget t = target();
  t.pointer_ = "p";
  const std::uint64_t revision = app_revision(model::AppType::Claude);
  for (int round = 0; round < 2; ++round) {
    publish_live_target(db_, dir_, "claude", t);
    // only the first publication changes the mode record, so only it moves the revision
    EXPECT_EQ(app_revision(model::AppType::Claude), revision + 1);
    EXPECT_EQ(settings::get_current_provider_setting(model::AppType::Claude), "p");
    EXPECT_EQ(db_.load_current_provider_id("claude"), "p");
    EXPECT_EQ(load_live_state(dir_).apps_.at("claude").mode_state(), *t.state_);
    EXPECT_EQ(database::ProxyConfigTable(db_).get_proxy_takeover_flags("claude"), std::pair(true, true));
  }
  publish_live_target(db_, dir_, "claude", PendingTarget{.state_ = ModeState{Mode::Direct}});
  EXPECT_EQ(app_revision(model::AppType::Claude), revision + 2);
  EXPECT_EQ(database::ProxyConfigTable(db_).get_proxy_takeover_flags("claude"), std::pair(false, true));
  EXPECT_EQ(db_.load_current_provider_id("claude"), "p");

  // an application the proxy cannot take over stores only its mode record
  publish_live_target(db_, dir_, "kimi", PendingTarget{.state_ = ModeState{Mode::Proxy}});
  EXPECT_EQ(load_live_state(dir_).apps_.at("kimi").mode_, Mode::Proxy);
  EXPECT_EQ(error_of([&] { publish_live_target(db_, dir_, "claude", PendingTarget{.pointer_ = "nope"}); }).kind(),
            AppError::Kind::Database);
}

// A process killed anywhere in a two-file operation: the start-up restore leaves each file wholly old
// or wholly new, all of them alike, publishes exactly when the files are new, and logs the outcome.
TEST_F(LiveOperationWithDatabase, KilledOperationIsFinishedOrDroppedAtStartUp) {
  struct Case {
    std::string point;
    std::string recovery_kill;  // also kill the first restore here
    bool rolled_forward;
  };
  for (const Case& c : std::vector<Case>{
           {"intent-saved", "", false},
           {"published-flag", "", true},
           {"before-replace:0", "", true},
           {"after-replace:0", "", true},
           {"before-replace:1", "", true},
           {"after-replace:1", "", true},
           {"before-publish", "", true},
           {"after-publish", "", true},
           {"published-flag", "recover:after-replace:0", true},
       }) {
    SCOPED_TRACE(c.point + " " + c.recovery_kill);
    sfs::remove(dir_ / "live-state.json");
    sfs::remove_all(live::live_first_write_backup_dir(dir_));
    write_file(a_, "old-a");
    write_file(b_, "old-b");
    database::ProxyConfigTable(db_).set_proxy_takeover_flags("claude", false, false);

    crash_operation_at(c.point);
    ASSERT_TRUE(read_live_operation_state(dir_, "claude"));
    if (!c.recovery_kill.empty()) {
      kill_child_at(c.recovery_kill, [&] { restore_pending_live_operations(db_); });
      EXPECT_EQ(read_file(a_), "new-a");
      EXPECT_EQ(read_file(b_), "old-b");
    }

    LogCapture logs;
    restore_pending_live_operations(db_);
    EXPECT_EQ(read_file(a_), c.rolled_forward ? "new-a" : "old-a");
    EXPECT_EQ(read_file(b_), c.rolled_forward ? "new-b" : "old-b");
    EXPECT_TRUE(temp_files_in(a_.parent_path()).empty());
    EXPECT_FALSE(read_live_operation_state(dir_, "claude"));
    EXPECT_EQ(takeover_enabled(), c.rolled_forward);
    EXPECT_EQ(load_live_state(dir_).apps_.count("claude"), c.rolled_forward ? 1u : 0u);
    EXPECT_TRUE(logged(logs, c.rolled_forward ? "[claude] 上次未完成的写入: RolledForward" : "[claude] 上次未完成的写入: Discarded"));
    if (!c.rolled_forward) {
      EXPECT_TRUE(logged(logs, "[claude] 丢弃未开始发布的操作 switch"));
    }
    EXPECT_TRUE(logs.warnings().empty());
  }
}

// Files someone else touched are never overwritten by recovery.
TEST_F(LiveOperationWithDatabase, RecoveryKeepsFilesItCannotVouchFor) {
  // edited by hand under an intent whose publishing never began
  write_file(a_, "old-a");
  write_file(b_, "old-b");
  crash_operation_at("intent-saved");
  write_file(a_, "by hand");
  {
    LogCapture logs;
    restore_pending_live_operations(db_);
    EXPECT_EQ(read_file(a_), "by hand");
    EXPECT_EQ(read_file(b_), "old-b");
    EXPECT_TRUE(logged(logs, "[claude] 上次未完成的写入还没开始就有文件被外部修改，已丢弃: [\"" + a_.string() + "\"]"));
    EXPECT_FALSE(takeover_enabled());
  }

  // the second file's staged copy deleted after the first file was replaced
  write_file(a_, "old-a");
  crash_operation_at("after-replace:0");
  std::optional<Pending> pending = read_live_operation_state(dir_, "claude");
  ASSERT_TRUE(pending && pending->files_[1].staged_);
  sfs::remove(*pending->files_[1].staged_);
  {
    LogCapture logs;
    restore_pending_live_operations(db_);
    EXPECT_EQ(read_file(a_), "new-a");
    EXPECT_EQ(read_file(b_), "old-b");
    EXPECT_TRUE(logged(logs, "[claude] 上次未完成的写入已补完，这些文件被外部修改过，保持原样: [\"" + b_.string() + "\"]"));
    EXPECT_TRUE(takeover_enabled());  // the target is published all the same
    EXPECT_TRUE(temp_files_in(a_.parent_path()).empty());
  }
}

TEST_F(LiveOperationWithDatabase, RecoveryBeforeAWriteRefusesOnlyAfterRollingForward) {
  write_file(a_, "old-a");
  write_file(b_, "old-b");
  crash_operation_at("intent-saved");
  {
    AppOperationGuard guard = lock_app_operation("claude");
    EXPECT_NO_THROW(recover_before_write(dir_, guard, publish_step(db_, dir_, "claude")));  // dropped, not rolled
    EXPECT_EQ(read_file(a_), "old-a");
  }
  // the child inherits the lock table: fork only while no guard is held
  crash_operation_at("after-replace:0");
  AppOperationGuard guard = lock_app_operation("claude");
  EXPECT_EQ(error_of([&] { recover_before_write(dir_, guard, publish_step(db_, dir_, "claude")); }).key(),
            "live.recovered_before_write");
  EXPECT_EQ(read_file(b_), "new-b");
  EXPECT_NO_THROW(recover_before_write(dir_, guard, publish_step(db_, dir_, "claude")));
}

TEST_F(LiveOperationWithDatabase, StartUpRestoreNeverFails) {
  sfs::create_directories(dir_ / "live-state.json");  // cannot be read
  LogCapture logs;
  restore_pending_live_operations(db_);
  ASSERT_EQ(logs.warnings().size(), 1u);
  EXPECT_TRUE(logs.warnings()[0].starts_with("[*] 补完上次未完成的写入失败: ")) << logs.warnings()[0];
}

}  // namespace
}  // namespace vellmar::mode
