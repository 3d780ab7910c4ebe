#include "database/current_provider_setting.h"

#include "settings/settings_store.h"

namespace vellmar::settings {

database::CurrentProviderSettings current_provider_settings() {
  return {
      .read = [](std::string_view app) { return get_current_provider_setting(app); },
      .clear_if_equals = [](std::string_view app,
                            const std::string& stale_id) { (void)clear_current_provider_if(app, stale_id); },
  };
}

std::optional<std::string> get_effective_current_provider(const database::Database& db, app::AppType app) {
  return database::get_effective_current_provider(db, app::as_str(app), current_provider_settings());
}

}  // namespace vellmar::settings
