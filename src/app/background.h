// Work the start-up starts and nobody waits for: the CodeBuddy sign-in restore, the Claude account repair,
// the mode start-up task and the two timers it starts (daily maintenance, ten-minute session-usage
// import). Every failure here is logged and swallowed; none reaches another task or the user interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "commands/app_state.h"

namespace vellmar::app {

inline constexpr std::chrono::seconds maintenance_period{86'400};
inline constexpr std::chrono::seconds session_usage_period{600};

// ---- fixed-period timers that skip missed ticks ----

// Ticks fall at start + k * period (k = 0, 1, ...). After the run of tick `last` ended at `now`, the next
// tick is the first one after `last` that is not already past: ticks that fell due during a long run are
// skipped, not made up.
std::chrono::steady_clock::time_point next_tick_after(std::chrono::steady_clock::time_point start,
                                                      std::chrono::steady_clock::duration period,
                                                      std::uint64_t last, std::chrono::steady_clock::time_point now,
                                                      std::uint64_t* index = nullptr);

// Runs `body` on the runtime at every tick, the first at once. `body` receives a completion callback and
// must call it when its run has ended, from a thread of the runtime (its async or blocking pool, which
// the runtime joins before it goes away); no tick starts while a run is going. The timer lives until the
// runtime stops or `cancel` is called.
class PeriodicTimer {
 public:
  using Body = std::function<void(std::function<void()> done)>;
  static std::shared_ptr<PeriodicTimer> start(runtime::Runtime& rt, std::chrono::steady_clock::duration period,
                                              Body body);
  void cancel();
  // Runs started so far.
  std::uint64_t runs() const;

  struct Impl;
  explicit PeriodicTimer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<Impl> impl_;
};

// ---- services the background tasks call ----

// The collaborators of the background tasks, built by app/wiring and handed to the mode start-up task,
// which hands them on to each timer. Empty members are skipped.
struct BackgroundServices {
  // The database's daily maintenance with its log clean-ups (database/maintenance.h).
  std::function<void(const database::Database&)> periodic_maintenance;
  // Fills the cost of usage rows that have none. Throws AppError.
  std::function<void(const database::Database&)> backfill_usage_costs;
  // Imports the session usage of every tool; answers the number of errors it met. Throws AppError.
  std::function<std::uint64_t(const database::Database&)> sync_session_usage;
  // Whether automatic session sync is on ("sessionAutoSyncEnabled").
  std::function<bool()> session_auto_sync_enabled = [] { return true; };
};

// Held by every session-usage import for its whole run: the timer's and the user's import commands.
std::mutex& session_usage_lock();

// ---- the tasks ----

// One session-usage import run (on the blocking pool; `done` is called when it ended). `at_start`: the
// first run, which always back-fills usage costs.
void run_session_usage_import(App& app, std::shared_ptr<commands::AppState> state, const BackgroundServices& services,
                              bool at_start, std::function<void()> done);

// The maintenance timer (86,400 s) and the session-usage timer (600 s, after its start-up run).
std::shared_ptr<PeriodicTimer> start_periodic_maintenance_timer(App& app, std::shared_ptr<commands::AppState> state,
                                                                const BackgroundServices& services);
void start_session_usage_timer(App& app, std::shared_ptr<commands::AppState> state, const BackgroundServices& services);

// The mode start-up task: snippet extraction, the mode controller's start-up, then both timers.
void mode_startup_task(App& app, const BackgroundServices& services);

// Pending areas: each has its named call here and an empty body until its area lands.
void restore_codebuddy_login_at_start(App& app);
void repair_claude_accounts_at_start(const std::filesystem::path& data_dir, const database::Database& db);
void extract_common_config_snippets_at_start(App& app, const commands::AppState& state);
void run_mode_controller_startup(App& app, const commands::AppState& state);

}  // namespace vellmar::app
