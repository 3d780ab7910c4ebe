#include "database/current_provider_setting.h"

#include "settings/settings_store.h"

namespace vellmar::database {

CurrentProviderSettings current_provider_settings() {
  return {
      .read = [](std::string_view app) { return settings::get_current_provider_setting(app); },
      .clear_if_equals = [](std::string_view app,
                            const std::string& stale_id) { (void)settings::clear_current_provider_if(app, stale_id); },
  };
}

std::optional<std::string> get_effective_current_provider(const Database& db, model::AppType app) {
  return get_effective_current_provider(db, model::as_str(app), current_provider_settings());
}

}  // namespace vellmar::database
