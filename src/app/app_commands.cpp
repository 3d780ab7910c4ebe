#include "app/app_commands.h"

#include "app/app.h"
#include "app/startup_status.h"

namespace vellmar::app {

namespace bj = boost::json;

std::atomic<std::uint8_t>& desktop_download_state() {
  static std::atomic<std::uint8_t> state{0};
  return state;
}

void App::register_own_commands(commands::Dispatcher& d) {
  d.add("get_init_error", [](commands::CommandCall&) -> bj::value {
    auto snapshot = init_error_snapshot();
    return snapshot ? snapshot->to_json() : bj::value(nullptr);
  });
  d.add("get_migration_result", [](commands::CommandCall&) -> bj::value { return take_config_migrated(); });
  d.add("get_skills_migration_result", [](commands::CommandCall&) -> bj::value {
    auto result = take_skills_migration_result();
    return result ? result->to_json() : bj::value(nullptr);
  });
  // Answered here: asks a running download to stop, and says whether one was running.
  d.add("vellmar_desktop_cancel_download", [](commands::CommandCall&) -> bj::value {
    std::uint8_t expected = 1;
    return desktop_download_state().compare_exchange_strong(expected, 2);
  });
}

}  // namespace vellmar::app
