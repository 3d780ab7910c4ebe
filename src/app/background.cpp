#include "app/background.h"

#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "services/direct/codex_official_models.h"
#include "services/direct/codex_switch.h"

namespace vellmar::app {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// ---- timers ----

Clock::time_point next_tick_after(Clock::time_point start, Clock::duration period, std::uint64_t last,
                                  Clock::time_point now, std::uint64_t* index) {
  std::uint64_t k = last + 1;
  if (now > start && period.count() > 0) {
    auto elapsed = now - start;
    // The first tick at or after `now`.
    auto due = static_cast<std::uint64_t>(elapsed / period) + (elapsed % period == Clock::duration::zero() ? 0 : 1);
    if (due > k) k = due;
  }
  if (index) *index = k;
  return start + period * static_cast<Clock::rep>(k);
}

struct PeriodicTimer::Impl : std::enable_shared_from_this<PeriodicTimer::Impl> {
  Impl(asio::io_context& io, Clock::duration period, Body body)
      : io(io), timer(io), period(period), body(std::move(body)), start(Clock::now()) {}

  asio::io_context& io;
  asio::steady_timer timer;
  Clock::duration period;
  Body body;
  Clock::time_point start;
  std::uint64_t last = 0;
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint64_t> runs{0};

  void fire(std::uint64_t k) {
    if (cancelled) return;
    last = k;
    ++runs;
    auto self = shared_from_this();
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto done = [self, once] {
      if (once->exchange(true)) return;
      asio::post(self->io, [self] { self->schedule_next(); });
    };
    try {
      body(done);
    } catch (const std::exception& e) {
      spdlog::warn("[Timer] 定时任务失败: {}", e.what());
      done();
    }
  }

  void schedule_next() {
    if (cancelled) return;
    std::uint64_t k = 0;
    auto at = next_tick_after(start, period, last, Clock::now(), &k);
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this(), k](const boost::system::error_code& ec) {
      if (!ec) self->fire(k);
    });
  }
};

std::shared_ptr<PeriodicTimer> PeriodicTimer::start(runtime::Runtime& rt, Clock::duration period, Body body) {
  auto impl = std::make_shared<Impl>(rt.io(), period, std::move(body));
  asio::post(rt.io(), [impl] { impl->fire(0); });
  return std::make_shared<PeriodicTimer>(impl);
}

void PeriodicTimer::cancel() {
  impl_->cancelled = true;
  asio::post(impl_->io, [impl = impl_] { impl->timer.cancel(); });
}

std::uint64_t PeriodicTimer::runs() const { return impl_->runs.load(); }

// ---- the timers of this run ----

namespace {
// The timers of this run, kept so that nothing but the runtime's end stops them.
struct BackgroundTimers {
  std::mutex mutex;
  std::vector<std::shared_ptr<PeriodicTimer>> timers;
};

void keep_timer(App& app, std::shared_ptr<PeriodicTimer> timer) {
  auto kept = app.try_state<BackgroundTimers>();
  if (!kept) {
    kept = std::make_shared<BackgroundTimers>();
    app.manage(kept);
  }
  std::lock_guard lock(kept->mutex);
  kept->timers.push_back(std::move(timer));
}
}  // namespace

std::mutex& session_usage_lock() {
  static std::mutex m;
  return m;
}

// ---- session usage ----

void run_session_usage_import(App& app, std::shared_ptr<commands::AppState> state, const BackgroundServices& services,
                              bool at_start, std::function<void()> done) {
  if (!at_start && !(services.session_auto_sync_enabled && services.session_auto_sync_enabled())) {
    done();
    return;
  }
  app.runtime().spawn_blocking([state = std::move(state), at_start, services, done = std::move(done)] {
    std::uint64_t errors = 0;
    try {
      std::lock_guard lock(session_usage_lock());
      if (at_start && services.backfill_usage_costs) {
        try {
          services.backfill_usage_costs(state->db);
        } catch (const std::exception& e) {
          spdlog::warn("Usage cost startup backfill failed: {}", e.what());
        }
      }
      bool enabled = services.session_auto_sync_enabled && services.session_auto_sync_enabled();
      if (enabled && services.sync_session_usage) errors = services.sync_session_usage(state->db);
    } catch (const std::exception& e) {
      spdlog::warn("Session usage blocking task failed: {}", e.what());
      done();
      return;
    }
    if (errors > 0) spdlog::warn("Session usage sync completed with {} error(s)", errors);
    done();
  });
}

void start_session_usage_timer(App& app, std::shared_ptr<commands::AppState> state, const BackgroundServices& services) {
  // The start-up run first; then the timer, whose own first (immediate) tick does not run.
  run_session_usage_import(app, state, services, true, [&app, state, services] {
    auto first = std::make_shared<std::atomic<bool>>(true);
    auto timer = PeriodicTimer::start(app.runtime(), session_usage_period, [&app, state, services, first](auto done) {
      if (first->exchange(false)) return done();
      run_session_usage_import(app, state, services, false, std::move(done));
    });
    keep_timer(app, std::move(timer));
  });
}

// ---- maintenance ----

std::shared_ptr<PeriodicTimer> start_periodic_maintenance_timer(App& app, std::shared_ptr<commands::AppState> state,
                                                                const BackgroundServices& services) {
  auto timer = PeriodicTimer::start(app.runtime(), maintenance_period, [&app, state, services](std::function<void()> done) {
    app.runtime().spawn_blocking([state, services, done = std::move(done)] {
      try {
        if (services.periodic_maintenance) services.periodic_maintenance(state->db);
      } catch (const AppError& e) {
        spdlog::warn("Periodic maintenance failed: {}", e.display());
      } catch (const std::exception& e) {
        spdlog::warn("Periodic maintenance task failed: {}", e.what());
      }
      done();
    });
  });
  keep_timer(app, timer);
  return timer;
}

// ---- mode start-up ----

void mode_startup_task(App& app, const BackgroundServices& services) {
  app.runtime().spawn([&app, services] {
    auto state = app.try_state<commands::AppState>();
    if (!state) return;
    extract_common_config_snippets_at_start(app, *state);
    run_mode_controller_startup(app, *state);
    start_periodic_maintenance_timer(app, state, services);
    start_session_usage_timer(app, state, services);
    // After the official Codex model list changed, Codex's files are written again for its route.
    services::direct::set_codex_clients_rewriter([db = state->db] { services::direct::rewrite_codex_clients(db); });
    // The official Codex model list: checked at once, then every 900 s, on the blocking pool.
    keep_timer(app, PeriodicTimer::start(app.runtime(), std::chrono::seconds(900), [&app](std::function<void()> done) {
      app.runtime().spawn_blocking([done = std::move(done)] {
        services::direct::run_codex_official_models_pass();
        done();
      });
    }));
  });
}

// ---- pending areas ----

// The CodeBuddy account service restores a sign-in it signed out on the user's behalf (its marker file).
void restore_codebuddy_login_at_start(App&) {}
// Completes or rolls back a half-done Claude login switch and syncs each account's shared configuration.
void repair_claude_accounts_at_start(const std::filesystem::path&, const database::Database&) {}
// Fills missing common-configuration snippets from the tools' live files.
void extract_common_config_snippets_at_start(App&, const commands::AppState&) {}
// Moves old takeover backups, repairs placeholders, restores modes and re-attaches routed tools.
void run_mode_controller_startup(App&, const commands::AppState&) {}

}  // namespace vellmar::app
