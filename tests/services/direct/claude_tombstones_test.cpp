// Claude settings writes that leave removed env members as "" and sweep them later.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "model/provider.h"
#include "mode/operation.h"
#include "mode/state.h"
#include "services/direct/claude_live.h"
#include "services/direct/claude_tombstones.h"
#include "support/helpers.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "tools/claude/claude_dirs.h"
#include "tools/claude/claude_patch_plans.h"
#include "tools/claude/claude_settings_keys.h"

namespace vellmar::services::direct {
namespace {

namespace sfs = std::filesystem;
using testing::TempHome;
using testing::read_file;
using testing::write_file;
using std::chrono::steady_clock;

// A clock that only moves when the test says so; sleepers wake when it passes their point.
struct ManualClock {
  std::mutex m;
  std::condition_variable cv;
  steady_clock::time_point now{};
  std::uint64_t wall = 1'700'000'000'000;

  void advance(std::chrono::milliseconds d) {
    {
      std::lock_guard lock(m);
      now += d;
      wall += static_cast<std::uint64_t>(d.count());
    }
    cv.notify_all();
  }
};

TombstoneClock clock_of(const std::shared_ptr<ManualClock>& c) {
  return TombstoneClock{[c] {
                          std::lock_guard lock(c->m);
                          return c->now;
                        },
                        [c] {
                          std::lock_guard lock(c->m);
                          return c->wall;
                        },
                        [c](steady_clock::time_point t) {
                          std::unique_lock lock(c->m);
                          c->cv.wait(lock, [&] { return c->now >= t; });
                        }};
}

// Waits (real time, bounded) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The patch a provider service hands in for a provider whose env is `env`: every route key it does not set goes.
formats::JsonPatch provider_patch(const json::object& env) {
  formats::JsonPatch patch;
  patch.clear_matching.push_back(
      {{"env"}, [](std::string_view k) { return tools::claude_settings::is_claude_cloud_route_env_key(k); }});
  for (const auto& m : env) patch.set.push_back({{"env", std::string(m.key())}, m.value()});
  return patch;
}

class ClaudeTombstones : public ::testing::Test {
 protected:
  ClaudeTombstones() {
    set_tombstone_clock(clock_of(clock_));
    database::ProviderTable(db_).save_provider(model::AppType::Claude,
                                               model::Provider{.id_ = "p", .name_ = "P", .settings_config_ = json::object()});
  }
  ~ClaudeTombstones() override {
    // Wake any sweep still waiting; it works on this test's paths only.
    clock_->advance(std::chrono::hours(1));
    set_tombstone_clock(std::nullopt);
  }

  json::value env() const { return J(read_file(settings_)).at("env"); }
  bool has_marker() const { return sfs::exists(dir_ / "claude-tombstones.json"); }
  std::vector<std::string> switch_to(const char* env_json, std::string_view op = "switch") {
    return switch_claude_direct(db_, op, provider_patch(J(env_json).as_object()), mode::PendingTarget{.pointer_ = "p"});
  }

  TempHome home_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  database::Database db_ = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  const sfs::path dir_ = paths::app_data_dir();
  const sfs::path settings_ = tools::get_claude_settings_path();
};

TEST_F(ClaudeTombstones, RemovedManagedValuesBecomeEmptyUntilTheSweep) {
  for (bool user_sets_value : {false, true}) {
    SCOPED_TRACE(user_sets_value);
    write_file(settings_, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"a","ANTHROPIC_MODEL":"m","ANTHROPIC_SMALL_FAST_MODEL":"  ",)"
                          R"("ANTHROPIC_CUSTOM_HEADERS":null,"ANTHROPIC_USER_THING":"u","MY_VAR":"v"},"theme":"dark"})");
    switch_to(R"({"ANTHROPIC_AUTH_TOKEN":"b"})");

    // a managed member with a value is blanked; blank or null ones and unmanaged route keys go at once
    EXPECT_EQ(env(), J(R"({"ANTHROPIC_AUTH_TOKEN":"b","ANTHROPIC_MODEL":"","MY_VAR":"v"})"));
    EXPECT_EQ(J(read_file(settings_)).at("theme"), "dark");
    EXPECT_EQ(read_file(dir_ / "claude-tombstones.json"),
              "{\n  \"keys\": [\n    \"ANTHROPIC_MODEL\"\n  ],\n  \"writtenAtMs\": " + std::to_string(clock_->wall) + "\n}");
    EXPECT_EQ(db_.load_current_provider_id("claude"), "p");

    if (user_sets_value) {
      json::value doc = J(read_file(settings_));
      doc.at("env").as_object()["ANTHROPIC_MODEL"] = "mine";
      write_file(settings_, json::to_compact(doc));
    }
    clock_->advance(std::chrono::milliseconds(9999));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(has_marker());  // not before the deadline
    clock_->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return !has_marker(); }));
    if (user_sets_value) {
      EXPECT_EQ(env().at("ANTHROPIC_MODEL"), "mine");
    } else {
      EXPECT_EQ(env(), J(R"({"ANTHROPIC_AUTH_TOKEN":"b","MY_VAR":"v"})"));
    }
  }
}

// A later switch that sets the member again takes it off the marker and makes the earlier sweep void.
TEST_F(ClaudeTombstones, ASecondSwitchOwnsTheTombstones) {
  write_file(settings_, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"a","ANTHROPIC_MODEL":"m","ANTHROPIC_BASE_URL":"u"}})");
  switch_to(R"({"ANTHROPIC_AUTH_TOKEN":"b"})");
  EXPECT_EQ(read_claude_tombstones(dir_)->keys_, (std::vector<std::string>{"ANTHROPIC_MODEL", "ANTHROPIC_BASE_URL"}));
  clock_->advance(std::chrono::seconds(5));
  switch_to(R"({"ANTHROPIC_AUTH_TOKEN":"c","ANTHROPIC_MODEL":"m2"})");
  std::optional<TombstoneMarker> marker = read_claude_tombstones(dir_);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->keys_, std::vector<std::string>{"ANTHROPIC_BASE_URL"});
  // the member already blank is removed outright by the new switch; the marker keeps it until the sweep
  EXPECT_EQ(env(), J(R"({"ANTHROPIC_AUTH_TOKEN":"c","ANTHROPIC_MODEL":"m2"})"));

  // The first deadline passes: its sweep is stale and leaves everything.
  clock_->advance(std::chrono::seconds(6));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(has_marker());
  clock_->advance(std::chrono::seconds(5));
  ASSERT_TRUE(eventually([&] { return !has_marker(); }));
  EXPECT_EQ(env(), J(R"({"ANTHROPIC_AUTH_TOKEN":"c","ANTHROPIC_MODEL":"m2"})"));
}

TEST_F(ClaudeTombstones, ANewSettingsFileIsOwnerOnly) {
  switch_to(R"({"ANTHROPIC_AUTH_TOKEN":"b"})");
  EXPECT_EQ(env(), J(R"({"ANTHROPIC_AUTH_TOKEN":"b"})"));
  EXPECT_EQ(mode_of(settings_) & 0777, 0600u);
  EXPECT_FALSE(has_marker());
}

TEST_F(ClaudeTombstones, DetachLeavesNoTombstones) {
  write_file(settings_, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"a","ANTHROPIC_MODEL":"m"}})");
  switch_to(R"({"ANTHROPIC_AUTH_TOKEN":"b"})", "detach");
  EXPECT_EQ(env(), J(R"({"ANTHROPIC_AUTH_TOKEN":"b"})"));
  EXPECT_FALSE(has_marker());
}

// A published write that did not finish is completed by the next switch, which then refuses; the one after
// goes on.
TEST_F(ClaudeTombstones, AnUnfinishedPublishedWriteIsCompletedFirst) {
  write_file(settings_, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"a"}})");
  mode::set_live_operation_probe([](std::string_view point) {
    if (point == "after-publish") throw AppError::message("stopped");
  });
  EXPECT_EQ(error_display([&] { switch_to(R"({"ANTHROPIC_AUTH_TOKEN":"b"})"); }), "stopped");
  mode::set_live_operation_probe(nullptr);
  ASSERT_TRUE(mode::read_live_operation_state(dir_, "claude"));

  testing::LogCapture logs;
  AppError e = error_of([&] { switch_to(R"({"ANTHROPIC_AUTH_TOKEN":"c"})"); });
  EXPECT_EQ(e.key(), "live.recovered_before_write");
  EXPECT_EQ(env(), J(R"({"ANTHROPIC_AUTH_TOKEN":"b"})"));
  const std::vector<std::string> lines = logs.all();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[claude] 写入前补完了上一次的操作: RolledForward"), lines.end());

  switch_to(R"({"ANTHROPIC_AUTH_TOKEN":"c"})");
  EXPECT_EQ(env(), J(R"({"ANTHROPIC_AUTH_TOKEN":"c"})"));
}

TEST_F(ClaudeTombstones, StartUpAndExitSweeps) {
  const auto leave_marker = [&] {
    write_file(settings_, R"({"env":{"ANTHROPIC_AUTH_TOKEN":"a","ANTHROPIC_MODEL":""}})");
    write_file(dir_ / "claude-tombstones.json",
               R"({"keys":["ANTHROPIC_MODEL"],"writtenAtMs":)" + std::to_string(clock_->wall - 4000) + "}");
  };
  // start-up 4 s after the marker: 6 s left
  leave_marker();
  sweep_claude_tombstones_at_startup();
  clock_->advance(std::chrono::milliseconds(5999));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(has_marker());
  clock_->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(eventually([&] { return !has_marker(); }));
  EXPECT_EQ(env(), J(R"({"ANTHROPIC_AUTH_TOKEN":"a"})"));

  // exit: older than 3 s, swept at once
  leave_marker();
  sweep_claude_tombstones_at_exit();
  EXPECT_FALSE(has_marker());
  EXPECT_EQ(env(), J(R"({"ANTHROPIC_AUTH_TOKEN":"a"})"));

  // the settings file is gone: only the marker goes
  leave_marker();
  sfs::remove(settings_);
  sweep_claude_tombstones_at_exit();
  EXPECT_FALSE(has_marker());
  EXPECT_FALSE(sfs::exists(settings_));
}

TEST_F(ClaudeTombstones, UnreadableMarkersCountAsAbsent) {
  for (const char* text : {"not json", R"({"keys":["A"]})", R"({"keys":[1],"writtenAtMs":1})"}) {
    SCOPED_TRACE(text);
    write_file(dir_ / "claude-tombstones.json", text);
    testing::LogCapture logs;
    EXPECT_FALSE(read_claude_tombstones(dir_));
    EXPECT_TRUE(logs.has_warning_containing("[Claude] 墓碑记录读不了，按没有处理: "));
  }
  EXPECT_FALSE(read_claude_tombstones(dir_ / "missing"));
}

TEST(ClaudePatchPlans, ManagedEnvKeysAndTheSweepPlan) {
  using tools::claude_settings::is_managed_claude_env_key;
  for (const char* k : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_DEFAULT_FABLE_MODEL_DESCRIPTION", "CLAUDE_CODE_USE_MANTLE",
                        "CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY", "CLAUDE_CODE_SUBAGENT_MODEL"})
    EXPECT_TRUE(is_managed_claude_env_key(k)) << k;
  for (const char* k : {"ANTHROPIC_USER_THING", "anthropic_model", "AWS_REGION", "CLAUDE_CONFIG_DIR", ""})
    EXPECT_FALSE(is_managed_claude_env_key(k)) << k;

  json::value doc = J(R"({"env":{"A":"","B":"x","C":" ","D":""}})");
  formats::apply_json_patch(tools::claude_settings::claude_tombstone_sweep_plan({"A", "B", "C"}), "settings.json", doc);
  EXPECT_EQ(doc, J(R"({"env":{"B":"x","C":" ","D":""}})"));
}

}  // namespace
}  // namespace vellmar::services::direct
